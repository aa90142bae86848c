// kelmar-kit-sheet: draws the application kit's widgets in their looks on one
// sheet, offscreen, and writes it as a PNG.
//   kelmar-kit-sheet --out FILE.png [--resources DIR] [--language CODE]
#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <memory>

#include "appkit/Bundle.h"
#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMCommonAlert.h"
#include "appkit/qt/QMCustomTextFieldFromatter.h"
#include "appkit/qt/QMGifImageAnimate.h"
#include "appkit/qt/QMHoverView.h"
#include "appkit/qt/QMImageButton.h"
#include "appkit/qt/QMImages.h"
#include "appkit/qt/QMKitFlavour.h"
#include "appkit/qt/QMListView.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMProgressView.h"
#include "appkit/qt/QMTableCellView.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/QMWifiTableviewCellView.h"
#include "appkit/qt/testing/GifWriter.h"

namespace {

QString tr8(const char *s) { return QString::fromUtf8(s); }

void pointerEnters(QWidget *w)
{
    QPointF local(w->width() / 2.0, w->height() / 2.0);
    QEnterEvent e(local, local, w->mapToGlobal(local));
    QApplication::sendEvent(w, &e);
}

// A widget with a small caption under it.
QWidget *captioned(QWidget *w, const QString &caption)
{
    auto *box = new QWidget;
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(4, 4, 4, 4);
    l->setSpacing(3);
    l->addWidget(w);
    auto *c = new QLabel(caption);
    c->setAlignment(Qt::AlignCenter);
    QPalette pal = c->palette();
    pal.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    c->setPalette(pal);
    QFont f = c->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    c->setFont(f);
    l->addWidget(c);
    return box;
}

QLabel *heading(const QString &text)
{
    auto *h = new QLabel(text);
    QFont f = h->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.1);
    h->setFont(f);
    h->setContentsMargins(4, 12, 4, 2);
    return h;
}

// Frames of a small "printing" animation: a page moving down a printer.
QByteArray sampleGif()
{
    std::vector<qm::testing::GifFrame> frames;
    for (int i = 0; i < 4; ++i) {
        QImage img(96, 64, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(12, 20, 72, 24), QColor(0x69, 0xA2, 0xEE));
        p.fillRect(QRect(28, 8 + i * 10, 40, 14), QColor(0xF2, 0xF2, 0xF2));
        p.setPen(QColor(0x99, 0x99, 0x99));
        p.drawRect(QRect(28, 8 + i * 10, 40, 14));
        p.fillRect(QRect(70, 26, 8, 4), i % 2 ? QColor(0xD2, 0x21, 0x2B) : QColor(0x33, 0x99, 0x33));
        p.end();
        frames.push_back({img, 25});
    }
    return qm::testing::writeGif(frames);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QString out, resources, language = "zh-Hans";
    for (int i = 1; i < argc; ++i) {
        auto value = [&](const char *name) -> const char * {
            if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc)
                return nullptr;
            return argv[++i];
        };
        if (const char *v = value("--out"))
            out = QString::fromLocal8Bit(v);
        else if (const char *v = value("--resources"))
            resources = QString::fromLocal8Bit(v);
        else if (const char *v = value("--language"))
            language = QString::fromLocal8Bit(v);
        else {
            std::fprintf(stderr, "usage: kelmar-kit-sheet --out FILE.png [--resources DIR] [--language CODE]\n");
            return 2;
        }
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "kelmar-kit-sheet: --out is needed\n");
        return 2;
    }
    QApplication app(argc, argv);
    qm::installQtMainQueue();
    if (!resources.isEmpty())
        qm::Bundle::main().setResourcePath(resources.toStdString());
    qm::Bundle::main().showLanguage(language.toStdString());

    QWidget sheet;
    sheet.setAutoFillBackground(true);
    QPalette pal = sheet.palette();
    pal.setColor(QPalette::Window, Qt::white);
    sheet.setPalette(pal);
    auto *page = new QVBoxLayout(&sheet);
    page->setContentsMargins(16, 8, 16, 16);
    page->addWidget(heading("Kelmar application kit (" + language + ")"));

    // Primary and secondary buttons in their looks.
    page->addWidget(heading("QMDefaultStyleBtn / QMPreviousStyleBtn"));
    auto *looks = new QGridLayout;
    const char *lookNames[] = {"normal", "hover", "pressed", "disabled"};
    for (int row = 0; row < 2; ++row)
        for (int look = 0; look < 4; ++look) {
            qm::QMBaseBtn *b = row == 0 ? static_cast<qm::QMBaseBtn *>(new qm::QMDefaultStyleBtn(tr8("下一步")))
                                        : new qm::QMPreviousStyleBtn(tr8("上一步"));
            if (look != 3)
                b->setDisable(false);
            if (look == 1)
                pointerEnters(b);
            if (look == 2)
                b->setQMBtnState(qm::QMBaseBtn::LookPressed);
            looks->addWidget(captioned(b, lookNames[look]), row, look);
        }
    page->addLayout(looks);

    // On/off/mixed buttons and image buttons.
    page->addWidget(heading("QMButton / QMImageButton"));
    auto *onOff = new QGridLayout;
    const std::pair<int, const char *> states[] = {{1, "on"}, {0, "off"}, {-1, "mixed"}, {1, "disabled"}};
    int col = 0;
    for (auto [state, name] : states) {
        auto *b = new qm::QMButton;
        b->setText(tr8("自动"));
        b->setState(state);
        b->awakeFromNib();
        if (col == 3)
            b->setEnabled(false);
        onOff->addWidget(captioned(b, name), 0, col++);
    }
    for (int hover = 0; hover < 2; ++hover) {
        auto *ib = new qm::QMImageButton;
        ib->setNmImage(qm::imageNamed("icon_select_bg"));
        ib->setMoveInImage(qm::imageNamed("icon_selected"));
        ib->setText(tr8("USB 连接"));
        ib->setMinimumHeight(28);
        if (hover)
            pointerEnters(ib);
        onOff->addWidget(captioned(ib, hover ? "image, hover" : "image"), 0, col++);
    }
    page->addLayout(onOff);

    // Text fields.
    page->addWidget(heading("QMTextfield / password field (64 at most)"));
    auto *fields = new QHBoxLayout;
    auto *name = new qm::QMTextfield;
    name->setText("Office-5G");
    auto *password = new qm::QMPasswordField;
    auto *limit = new qm::QMCustomTextFieldFromatter(password);
    limit->setMaximumLength(64);
    password->setValidator(limit);
    password->setText("correct horse");
    fields->addWidget(captioned(name, "network name"));
    fields->addWidget(captioned(password, "password"));
    page->addLayout(fields);

    // List boxes: printers (installer) and networks (Wi-Fi tool).
    page->addWidget(heading("QMListView with QMTableCellView / QMWifiTableviewCellView"));
    auto *lists = new QHBoxLayout;
    auto *printers = new qm::QMListView;
    printers->setIsSelect(true);
    printers->setHeaderTitles({tr8("打印机"), tr8("连接方式"), tr8("地址")});
    const char *models[] = {"KM3190DN", "KM2800", "KM1600"};
    for (int i = 0; i < 3; ++i) {
        auto *row = new qm::QMTableCellView;
        row->label1()->setText(models[i]);
        row->label2()->setText(i == 0 ? "USB" : tr8("网络"));
        row->label3()->setText(i == 0 ? "-" : QStringLiteral("192.0.2.%1").arg(20 + i));
        row->setIsSelect(i == 0);
        printers->appendRow(row);
    }
    printers->setFixedSize(380, 160);
    lists->addWidget(captioned(printers, "printers, list chosen"));
    qm::setKitFlavour(qm::KitFlavour::WifiTool);
    auto *networks = new qm::QMListView;
    networks->setHeaderTitles({tr8("网络名称"), tr8("安全性"), tr8("信号")});
    const qm::QMWifiRowData nets[]
        = {{"Office-5G", 82, 5, "WPA/WPA2"}, {"Guest", 64, 1, tr8("无")}, {"Lab", 31, 7, "WPA2"}};
    for (int i = 0; i < 3; ++i) {
        auto *row = new qm::QMWifiTableviewCellView;
        row->updateDataBy(nets[i]);
        row->setIsSelect(i == 1);
        networks->appendRow(row);
    }
    networks->setFixedSize(380, 160);
    lists->addWidget(captioned(networks, "networks (Wi-Fi tool)"));
    qm::setKitFlavour(qm::KitFlavour::Installer);
    page->addLayout(lists);

    // Progress bars, the GIF player and selection cards.
    page->addWidget(heading("QMProgressView / QMGifImageAnimate / QMHoverView"));
    auto *bottom = new QHBoxLayout;
    auto *bars = new QVBoxLayout;
    for (unsigned v : {0u, 35u, 70u, 100u}) {
        auto *bar = new qm::QMProgressView;
        bar->setBackgroundColor(QColor(0xE5, 0xE5, 0xE5));
        bar->setProgress(v);
        bar->setFixedSize(220, 10);
        bars->addWidget(captioned(bar, QStringLiteral("%1 %").arg(v)));
    }
    bottom->addLayout(bars);
    auto *gifView = new QLabel;
    gifView->setFixedSize(96, 64);
    qm::QMGifImageAnimate gif(sampleGif());
    gif.setImageView(gifView);
    bottom->addWidget(
        captioned(
            gifView, QStringLiteral("GIF, %1 frames every %2 s").arg(gif.count()).arg(gif.duration() / gif.count())),
        0, Qt::AlignTop);
    auto *cards = new QVBoxLayout;
    const char *cardNames[] = {"chosen", "pointer over", "plain"};
    const char *cardTitles[] = {"通过 WPS 按钮连接", "通过 PIN 码连接", "手动输入网络"};
    for (int i = 0; i < 3; ++i) {
        auto *card = new qm::QMHoverView;
        card->setText(tr8(cardTitles[i]));
        card->setFixedSize(240, 44);
        if (i == 0)
            card->setIsSelect(true);
        if (i == 1)
            pointerEnters(card);
        cards->addWidget(captioned(card, cardNames[i]));
    }
    bottom->addLayout(cards);
    page->addLayout(bottom);

    sheet.show();
    QApplication::processEvents();
    gif.startAnimation();
    QTimer::singleShot(5000, &app, &QApplication::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!gifView->pixmap().isNull() && gif.playIndex() >= 2)
            app.quit();
    });
    poll.start(20);
    app.exec();
    gif.stopAnimation();
    QImage image = sheet.grab().toImage();

    // A question on a window of its own, drawn into the sheet's corner.
    qm::QMCommonAlert::qm_showAlert(tr8("要删除打印机“KM3190DN”吗？"), tr8("删除"), tr8("取消"));
    QApplication::processEvents();
    QImage alert;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            alert = box->grab().toImage();
    if (!alert.isNull()) {
        QImage combined(image.width(), image.height() + alert.height() + 40, QImage::Format_RGB32);
        combined.fill(Qt::white);
        QPainter p(&combined);
        p.drawImage(0, 0, image);
        p.setPen(Qt::black);
        QFont f = p.font();
        f.setBold(true);
        p.setFont(f);
        p.drawText(20, image.height() + 20, "QMCommonAlert (question, answers 1000 / 1001)");
        p.drawImage(20, image.height() + 30, alert);
        p.end();
        image = combined;
    }
    qm::removeQtMainQueue();
    if (!image.save(out, "PNG")) {
        std::fprintf(stderr, "kelmar-kit-sheet: cannot write %s\n", qPrintable(out));
        return 1;
    }
    std::printf("%s (%dx%d)\n", qPrintable(out), image.width(), image.height());
    return 0;
}
