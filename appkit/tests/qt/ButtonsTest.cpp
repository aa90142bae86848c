// The kit's buttons driven offscreen: looks of the colour-per-look buttons
// across pointer, press, release and disabling; the on/off/mixed button; the
// image button; the title spacing and right-to-left rules. Each look is
// grabbed into the artifacts folder and one pixel per look is checked.
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QPushButton>
#include <QSignalSpy>

#include "KitTest.h"
#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMButtonTitle.h"
#include "appkit/qt/QMImageButton.h"
#include "appkit/qt/QMImages.h"
#include "appkit/qt/QMTextfield.h"

using kitqt::FlavourScope;
using qm::hexColor;

namespace {

const QColor kRed = hexColor(0xD2212B), kLight = hexColor(0xFF5862), kDark = hexColor(0xAE1B23);

// A white page holding one button, shown.
struct Page
{
    QWidget page;
    QHBoxLayout *layout = new QHBoxLayout(&page);
    Page()
    {
        page.setAutoFillBackground(true);
        QPalette pal = page.palette();
        pal.setColor(QPalette::Window, Qt::white);
        page.setPalette(pal);
        page.resize(240, 60);
    }
    void show()
    {
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
    }
};

// A point of the background above the title, inside the border.
QPoint backgroundPoint(QWidget *w) { return {w->width() / 2, 4}; }

void press(QWidget *w) { QTest::mousePress(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2)); }
void release(QWidget *w, bool inside = true)
{
    QTest::mouseRelease(w, Qt::LeftButton, {}, inside ? QPoint(w->width() / 2, w->height() / 2) : QPoint(-20, -20));
}

} // namespace

class ButtonsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<kitqt::Languages> languages_;

private slots:
    void initTestCase()
    {
        languages_ = std::make_unique<kitqt::Languages>(QStringList {"ko", "ja", "zh-Hans", "en", "fr", "ar", "he"});
    }

    void cleanup() { languages_->use(""); }

    // Looks of the primary and secondary buttons in the installer: each row
    // is a sequence of events after waking with a title.
    void baseButtonLooks_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<unsigned>("look");
        QTest::addColumn<qreal>("alpha");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("title");
        QTest::addColumn<int>("clicks");

        const QColor white = Qt::white;
        QTest::newRow("wakes disabled") << "default" << QStringList {} << 5u << 0.4 << kRed << white << 0;
        QTest::newRow("disabled ignores the pointer")
            << "default" << QStringList {"enter"} << 5u << 0.4 << kRed << white << 0;
        QTest::newRow("disabled drops a click")
            << "default" << QStringList {"enter", "press", "release"} << 5u << 0.4 << kRed << white << 0;
        QTest::newRow("disabled drops the keyboard")
            << "default" << QStringList {"space"} << 5u << 0.4 << kRed << white << 0;
        QTest::newRow("enabled") << "default" << QStringList {"enable"} << 2u << 1.0 << kRed << white << 0;
        QTest::newRow("hover") << "default" << QStringList {"enable", "enter"} << 3u << 1.0 << kLight << white << 0;
        QTest::newRow("pressed") << "default" << QStringList {"enable", "enter", "press"} << 4u << 1.0 << kDark << white
                                 << 0;
        QTest::newRow("released: action sent")
            << "default" << QStringList {"enable", "enter", "press", "release"} << 2u << 1.0 << kRed << white << 1;
        QTest::newRow("released outside: no action")
            << "default" << QStringList {"enable", "press", "release outside"} << 2u << 1.0 << kRed << white << 0;
        QTest::newRow("left") << "default" << QStringList {"enable", "enter", "leave"} << 2u << 1.0 << kRed << white
                              << 0;
        QTest::newRow("enabling under the pointer keeps hover")
            << "default" << QStringList {"enable", "enter", "enable"} << 3u << 1.0 << kLight << white << 0;
        QTest::newRow("disabled again") << "default" << QStringList {"enable", "enter", "disable"} << 5u << 0.4 << kRed
                                        << white << 0;
        QTest::newRow("re-enabled after disabling")
            << "default" << QStringList {"enable", "enter", "disable", "enable"} << 2u << 1.0 << kRed << white << 0;
        QTest::newRow("keyboard sends when enabled")
            << "default" << QStringList {"enable", "space"} << 2u << 1.0 << kRed << white << 1;
        QTest::newRow("secondary normal") << "previous" << QStringList {"enable"} << 2u << 1.0 << white << kRed << 0;
        QTest::newRow("secondary hover") << "previous" << QStringList {"enable", "enter"} << 3u << 1.0 << white
                                         << kLight << 0;
        QTest::newRow("secondary pressed")
            << "previous" << QStringList {"enable", "enter", "press"} << 4u << 1.0 << white << kDark << 0;
        QTest::newRow("secondary disabled") << "previous" << QStringList {} << 5u << 0.4 << white << kRed << 0;
    }

    void baseButtonLooks()
    {
        QFETCH(QString, style);
        QFETCH(QStringList, events);
        QFETCH(unsigned, look);
        QFETCH(qreal, alpha);
        QFETCH(QColor, background);
        QFETCH(QColor, title);
        QFETCH(int, clicks);

        languages_->use("zh-Hans");
        Page page;
        qm::QMBaseBtn *button = style == "default"
            ? static_cast<qm::QMBaseBtn *>(new qm::QMDefaultStyleBtn(QString::fromUtf8("下一步"), &page.page))
            : new qm::QMPreviousStyleBtn(QString::fromUtf8("上一步"), &page.page);
        page.layout->addWidget(button);
        page.show();
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        for (const QString &e : events) {
            if (e == "enable")
                button->setDisable(false);
            else if (e == "disable")
                button->setDisable(true);
            else if (e == "enter")
                kitqt::enter(button);
            else if (e == "leave")
                kitqt::leave(button);
            else if (e == "press")
                press(button);
            else if (e == "release")
                release(button);
            else if (e == "release outside")
                release(button, false);
            else if (e == "space") {
                button->setFocus();
                QTest::keyClick(button, Qt::Key_Space);
            }
        }
        QCOMPARE(button->QMBtnState(), look);
        QCOMPARE(button->alphaValue(), alpha);
        QCOMPARE(button->disable(), alpha < 1);
        QCOMPARE(clicked.count(), clicks);
        QCOMPARE(button->colorByState(look, qm::QMBaseBtn::PartBackground), background);
        QCOMPARE(qm::titleColor(button), title);

        const QImage img = kitqt::shot(button, "button-" + style + "-" + QTest::currentDataTag());
        KIT_COMPARE_COLOUR(img.pixelColor(backgroundPoint(button)), kitqt::overWhite(background, alpha));
        // The border takes the part's colour of the look.
        KIT_COMPARE_COLOUR(img.pixelColor(button->width() / 2, 0),
            kitqt::overWhite(button->colorByState(look, qm::QMBaseBtn::PartBorder), alpha));
    }

    // Waking: a blank title gets no configuration; the Wi-Fi tool's buttons
    // wake enabled in look 1.
    void baseButtonWake()
    {
        {
            qm::QMDefaultStyleBtn blank(QStringLiteral("   "));
            QCOMPARE(blank.QMBtnState(), 0u);
            QVERIFY(!blank.disable());
            QVERIFY(!blank.layerStyle().background.isValid());
            QCOMPARE(blank.layerStyle().borderWidth, 0.0);
        }
        {
            FlavourScope wifi(qm::KitFlavour::WifiTool);
            qm::QMDefaultStyleBtn b(QStringLiteral("Next"));
            QCOMPARE(b.QMBtnState(), 1u);
            QVERIFY(!b.disable());
            QCOMPARE(b.alphaValue(), 1.0);
            QCOMPARE(b.layerStyle().background, kRed);
            QCOMPARE(b.layerStyle().cornerRadius, 4.0);
        }
    }

    // The title spacing rule, for both title-setting buttons.
    void titleSpacing_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");

        QTest::newRow("ko") << "ko" << false << "Next"
                            << "Next      ";
        QTest::newRow("ja") << "ja" << false << "Next"
                            << "Next      ";
        QTest::newRow("zh-Hans") << "zh-Hans" << false << QString::fromUtf8("下一步")
                                 << QString::fromUtf8("下一步      ");
        QTest::newRow("en") << "en" << false << "Next"
                            << "Next    ";
        QTest::newRow("fr") << "fr" << false << "Suivant"
                            << "Suivant    ";
        QTest::newRow("no language chosen") << "" << false << "Next"
                                            << "Next    ";
        QTest::newRow("already spaced") << "ko" << false << "Next  "
                                        << "Next  ";
        QTest::newRow("one space is not enough") << "en" << false << "Next "
                                                 << "Next     ";
        QTest::newRow("with an image") << "ko" << true << "Next"
                                       << "Next  ";
        QTest::newRow("with an image, spaced") << "en" << true << "Next  "
                                               << "Next    ";
    }

    void titleSpacing()
    {
        QFETCH(QString, language);
        QFETCH(bool, image);
        QFETCH(QString, title);
        QFETCH(QString, expected);
        languages_->use(language);

        qm::QMPreviousStyleBtn base;
        qm::QMButton onOff;
        for (QAbstractButton *b : {static_cast<QAbstractButton *>(&base), static_cast<QAbstractButton *>(&onOff)})
            if (image)
                b->setIcon(QIcon(qm::imageNamed("icon_selected")));
        base.setTitle(title);
        onOff.setTitle(title);
        QCOMPARE(base.title(), expected);
        QCOMPARE(onOff.title(), expected);
        // Setting the spaced title again adds nothing, except beside an image.
        base.setTitle(base.title());
        QCOMPARE(base.title(), image ? expected + "  " : expected);
    }

    // The on/off/mixed button: state colours, pointer colours, its own
    // enabled flag and the click on release inside.
    void onOffButton_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("pointerColours");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("border");
        QTest::addColumn<QColor>("title");
        QTest::addColumn<qreal>("alpha");
        QTest::addColumn<int>("clicks");

        const QColor white = Qt::white, orange = hexColor(0xFF9500);
        const QColor hover = hexColor(0x3366CC), pressed = hexColor(0x224488), deflt = hexColor(0x88AAEE);
        QTest::newRow("off") << 0 << false << QStringList {} << white << kRed << kRed << 1.0 << 0;
        QTest::newRow("on") << 1 << false << QStringList {} << kRed << kRed << white << 1.0 << 0;
        QTest::newRow("mixed") << -1 << false << QStringList {} << QColor(Qt::transparent) << orange << orange << 1.0
                               << 0;
        QTest::newRow("state 2 keeps on") << 1 << false << QStringList {"state 2"} << kRed << kRed << white << 1.0 << 0;
        QTest::newRow("click") << 1 << false << QStringList {"enter", "press", "release"} << kRed << kRed << white
                               << 1.0 << 1;
        QTest::newRow("hover colour") << 0 << true << QStringList {"enter"} << hover << kRed << kRed << 1.0 << 0;
        QTest::newRow("press colour") << 0 << true << QStringList {"enter", "press"} << pressed << kRed << kRed << 1.0
                                      << 0;
        QTest::newRow("release colour, action")
            << 0 << true << QStringList {"enter", "press", "release"} << deflt << kRed << kRed << 1.0 << 1;
        QTest::newRow("left: state colours again")
            << 0 << true << QStringList {"enter", "leave"} << white << kRed << kRed << 1.0 << 0;
        QTest::newRow("release outside: no action")
            << 0 << false << QStringList {"enter", "press", "leave", "release outside"} << white << kRed << kRed << 1.0
            << 0;
        QTest::newRow("disabled: faded, no action")
            << 1 << true << QStringList {"disable", "enter", "press", "release"} << kRed << kRed << white << 0.4 << 0;
        QTest::newRow("disabled under the pointer keeps alpha")
            << 1 << false << QStringList {"enter", "disable", "press", "release"} << kRed << kRed << white << 1.0 << 0;
        QTest::newRow("enabled again") << 1 << false << QStringList {"disable", "enable", "enter", "press", "release"}
                                       << kRed << kRed << white << 1.0 << 1;
    }

    void onOffButton()
    {
        QFETCH(int, state);
        QFETCH(bool, pointerColours);
        QFETCH(QStringList, events);
        QFETCH(QColor, background);
        QFETCH(QColor, border);
        QFETCH(QColor, title);
        QFETCH(qreal, alpha);
        QFETCH(int, clicks);

        languages_->use("zh-Hans");
        Page page;
        auto *button = new qm::QMButton(&page.page);
        button->setText(QString::fromUtf8("自动"));
        button->setState(state);
        button->awakeFromNib();
        if (pointerColours) {
            button->hoverColor = hexColor(0x3366CC);
            button->pressColor = hexColor(0x224488);
            button->defaultColor = hexColor(0x88AAEE);
        }
        page.layout->addWidget(button);
        page.show();
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        for (const QString &e : events) {
            if (e == "enter")
                kitqt::enter(button);
            else if (e == "leave")
                kitqt::leave(button);
            else if (e == "press")
                press(button);
            else if (e == "release")
                release(button);
            else if (e == "release outside")
                release(button, false);
            else if (e == "disable")
                button->setEnabled(false);
            else if (e == "enable")
                button->setEnabled(true);
            else if (e == "state 2")
                button->setState(2);
        }
        const QImage img = kitqt::shot(button, QStringLiteral("qmbutton-") + QTest::currentDataTag());
        QCOMPARE(button->state(), state);
        QCOMPARE(clicked.count(), clicks);
        QCOMPARE(button->alphaValue(), alpha);
        QCOMPARE(button->isEnabled(), !events.contains("disable") || events.contains("enable"));
        QCOMPARE(button->idEnabled(), button->isEnabled());
        QCOMPARE(button->layerStyle().background, background);
        QCOMPARE(button->layerStyle().border, border);
        QCOMPARE(button->currentTitleColor(), title);
        const QColor shown = background.alpha() == 0 ? QColor(Qt::white) : background;
        KIT_COMPARE_COLOUR(img.pixelColor(backgroundPoint(button)), kitqt::overWhite(shown, alpha));
    }

    // The title on entering and pressing: an outline button's takes the
    // border colour of the moment; in the uninstaller any button's does when
    // that colour is set, and keeps its own when it is not.
    void pointerTitleColours_data()
    {
        QTest::addColumn<int>("flavour");
        QTest::addColumn<bool>("outline");
        QTest::addColumn<bool>("borderColours");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QColor>("title");
        const QColor hover = hexColor(0x3366CC), pressed = hexColor(0x224488);
        const int installer = int(qm::KitFlavour::Installer), wifi = int(qm::KitFlavour::WifiTool),
                  uninstaller = int(qm::KitFlavour::Uninstaller);
        QTest::newRow("installer, outline, enter") << installer << true << true << "enter" << hover;
        QTest::newRow("installer, outline, press") << installer << true << true << "press" << pressed;
        QTest::newRow("installer, filled, enter") << installer << false << true << "enter" << kRed;
        QTest::newRow("Wi-Fi tool, filled, press") << wifi << false << true << "press" << kRed;
        QTest::newRow("uninstaller, filled, enter") << uninstaller << false << true << "enter" << hover;
        QTest::newRow("uninstaller, filled, press") << uninstaller << false << true << "press" << pressed;
        QTest::newRow("uninstaller, outline, enter") << uninstaller << true << true << "enter" << hover;
        QTest::newRow("uninstaller, no colour, enter") << uninstaller << false << false << "enter" << kRed;
        QTest::newRow("uninstaller, no colour, press") << uninstaller << true << false << "press" << kRed;
    }

    void pointerTitleColours()
    {
        QFETCH(int, flavour);
        QFETCH(bool, outline);
        QFETCH(bool, borderColours);
        QFETCH(QString, event);
        QFETCH(QColor, title);
        languages_->use("zh-Hans");
        FlavourScope scope(static_cast<qm::KitFlavour>(flavour));
        Page page;
        auto *button = new qm::QMButton(QString::fromUtf8("删除"), &page.page);
        if (outline)
            button->defaultBorderColor = kRed;
        else
            button->defaultColor = Qt::white;
        if (borderColours) {
            button->hoverBorderColor = hexColor(0x3366CC);
            button->pressBorderColor = hexColor(0x224488);
        }
        page.layout->addWidget(button);
        page.show();
        QCOMPARE(button->currentTitleColor(), kRed); // off: the state's title colour
        // Looked at before the next paint, which applies the state's title colour again.
        const QPointF centre(button->width() / 2.0, button->height() / 2.0);
        if (event == "enter") {
            kitqt::enter(button);
        } else {
            QMouseEvent down(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton,
                Qt::LeftButton, {});
            QApplication::sendEvent(button, &down);
        }
        QCOMPARE(button->currentTitleColor(), title);
    }

    // Border defaults, state names and the first read of the colour sets.
    void onOffButtonFields()
    {
        qm::QMButton b;
        QCOMPARE(b.borderWidth(), 0.0); // border defaults only after waking
        b.setText("On");
        b.awakeFromNib();
        QCOMPARE(b.borderWidth(), 1.0);
        QCOMPARE(b.cornerRadius(), 4.0);
        b.setBorderWidth(2.5);
        QCOMPARE(b.borderWidth(), 2.5);
        b.setBorderWidth(0);
        QCOMPARE(b.borderWidth(), 1.0);

        const std::pair<int, const char *> names[] = {{1, "On"}, {-1, "Mixed"}, {0, "Off"}};
        for (auto [state, name] : names) {
            b.setState(state);
            QCOMPARE(b.stateString(), QString(name));
            QCOMPARE(b.state(), state);
        }
        b.setState(1);
        b.setState(7);
        QCOMPARE(b.stateString(), QString("On"));
        QCOMPARE(b.state(), 1);
        QCOMPARE(b.mixedBlackColor().alpha(), 0);
        b.setTextOnColor(Qt::green);
        QCOMPARE(b.textOnColor(), QColor(Qt::green));

        // The widget enabled flag given before waking stays.
        qm::QMButton off;
        off.setText("Off");
        off.QWidget::setEnabled(false);
        off.awakeFromNib();
        QVERIFY(!off.isEnabled());
        QVERIFY(!off.idEnabled());
        QCOMPARE(off.alphaValue(), 0.4);
        QVERIFY(!off.sendAction());
    }

    // A disabled button sends nothing, however it is disabled and however it
    // is pressed; an enabled one clicks on a press and release inside even
    // without an enter event first.
    void buttonEnabledEverywhere_data()
    {
        QTest::addColumn<QString>("disableBy");
        QTest::addColumn<QString>("pressBy");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<qreal>("alpha");
        for (const char *how : {"click()", "shortcut", "space", "mouse without enter"}) {
            QTest::addRow("enabled, %s", how) << "" << how << 1 << 1.0;
            QTest::addRow("setEnabled(false), %s", how) << "button" << how << 0 << 0.4;
            QTest::addRow("through a QWidget pointer, %s", how) << "widget" << how << 0 << 0.4;
            QTest::addRow("disabled parent, %s", how) << "parent" << how << 0 << 0.4;
            QTest::addRow("setIdEnabled(false), %s", how) << "id" << how << 0 << 0.4;
        }
    }
    void buttonEnabledEverywhere()
    {
        QFETCH(QString, disableBy);
        QFETCH(QString, pressBy);
        QFETCH(int, clicks);
        QFETCH(qreal, alpha);

        Page page;
        auto *holder = new QWidget(&page.page);
        auto *box = new QVBoxLayout(holder);
        auto *button = new qm::QMButton(QStringLiteral("OK"), holder);
        button->setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
        box->addWidget(button);
        page.layout->addWidget(holder);
        page.show();
        page.page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page.page));
        if (disableBy == "button")
            button->setEnabled(false);
        else if (disableBy == "widget")
            static_cast<QWidget *>(button)->setEnabled(false);
        else if (disableBy == "parent")
            holder->setEnabled(false);
        else if (disableBy == "id")
            button->setIdEnabled(false);
        QCOMPARE(button->isEnabled(), clicks == 1);
        QCOMPARE(button->idEnabled(), clicks == 1);
        QCOMPARE(button->alphaValue(), alpha);

        QSignalSpy clicked(button, &QAbstractButton::clicked);
        if (pressBy == "click()") {
            button->click();
        } else if (pressBy == "shortcut") {
            QTest::keyClick(&page.page, Qt::Key_D, Qt::ControlModifier);
            // A shortcut animates the click: the button is down at once and
            // clicks when the animation ends.
            QCOMPARE(button->isDown(), clicks == 1);
            if (clicks)
                QVERIFY(clicked.wait());
        } else if (pressBy == "space") {
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
        } else {
            // Press and release sent straight to the button: no enter event.
            const QPointF at(button->width() / 2.0, button->height() / 2.0);
            QMouseEvent down(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
            QMouseEvent up(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
            QApplication::sendEvent(button, &down);
            QApplication::sendEvent(button, &up);
        }
        QCOMPARE(clicked.count(), clicks);
        QVERIFY(!button->isDown());
        // Enabled again, by the same way, it works.
        if (clicks == 0) {
            holder->setEnabled(true);
            button->setEnabled(true);
            QCOMPARE(button->alphaValue(), 1.0);
            button->click();
            QCOMPARE(clicked.count(), 1);
        }
    }

    void imageButton()
    {
        const QPixmap normal = qm::imageNamed("icon_select_bg"), over = qm::imageNamed("icon_selected");
        QVERIFY(!normal.isNull() && !over.isNull());
        Page page;
        auto *button = new qm::QMImageButton(&page.page);
        button->setNmImage(normal);
        button->setMoveInImage(over);
        page.layout->addWidget(button);
        page.show();
        QCOMPARE(button->shownImage().cacheKey(), normal.cacheKey());
        kitqt::enter(button);
        QCOMPARE(button->shownImage().cacheKey(), over.cacheKey());
        kitqt::shot(button, "imagebutton-hover");
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->shownImage().cacheKey(), normal.cacheKey()); // after the action
        kitqt::enter(button);
        kitqt::leave(button);
        QCOMPARE(button->shownImage().cacheKey(), normal.cacheKey());
        kitqt::shot(button, "imagebutton-normal");
    }

    void titleColour_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("changed");
        QTest::newRow("title") << "OK" << QColor(Qt::blue) << true;
        QTest::newRow("blank title") << " \n" << QColor(Qt::blue) << false;
        QTest::newRow("no colour") << "OK" << QColor() << false;
    }

    void titleColour()
    {
        QFETCH(QString, title);
        QFETCH(QColor, colour);
        QFETCH(bool, changed);
        QPushButton b(title);
        const QColor before = qm::titleColor(&b);
        qm::setTitleColor(&b, colour);
        QCOMPARE(qm::titleColor(&b), changed ? colour : before);
    }

    // The right-to-left rule: "ar" and "he" only, and not for the Wi-Fi
    // tool's buttons and fields, the uninstaller's buttons nor the
    // colour-per-look buttons.
    void rightToLeft_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("flavour");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("rtl");
        const int installer = int(qm::KitFlavour::Installer), wifi = int(qm::KitFlavour::WifiTool);
        for (const char *control : {"QMButton", "QMImageButton", "QMTextfield"}) {
            QTest::addRow("%s ar", control) << control << installer << "ar" << true;
            QTest::addRow("%s he", control) << control << installer << "he" << true;
            QTest::addRow("%s fr", control) << control << installer << "fr" << false;
        }
        QTest::newRow("QMButton in the Wi-Fi tool") << "QMButton" << wifi << "ar" << false;
        QTest::newRow("QMTextfield in the Wi-Fi tool") << "QMTextfield" << wifi << "he" << false;
        QTest::newRow("QMImageButton in the Wi-Fi tool") << "QMImageButton" << wifi << "ar" << true;
        QTest::newRow("QMButton in the uninstaller") << "QMButton" << int(qm::KitFlavour::Uninstaller) << "he" << false;
        QTest::newRow("QMDefaultStyleBtn") << "QMDefaultStyleBtn" << installer << "ar" << false;
    }

    void rightToLeft()
    {
        QFETCH(QString, control);
        QFETCH(int, flavour);
        QFETCH(QString, language);
        QFETCH(bool, rtl);
        languages_->use(language);
        FlavourScope scope(static_cast<qm::KitFlavour>(flavour));
        Page page;
        QWidget *w = nullptr;
        if (control == "QMButton") {
            auto *b = new qm::QMButton(&page.page);
            b->setIcon(QIcon(qm::imageNamed("icon_selected")));
            b->setText(QString::fromUtf8("شبكة"));
            b->setState(1);
            b->awakeFromNib();
            w = b;
        } else if (control == "QMImageButton") {
            auto *b = new qm::QMImageButton(&page.page);
            b->setNmImage(qm::imageNamed("icon_selected"));
            b->setText(QString::fromUtf8("שלום"));
            w = b;
        } else if (control == "QMTextfield") {
            auto *f = new qm::QMTextfield(&page.page);
            f->setText(QString::fromUtf8("كلمة"));
            w = f;
        } else {
            w = new qm::QMDefaultStyleBtn(QString::fromUtf8("التالي"), &page.page);
        }
        page.layout->addWidget(w);
        page.show();
        QCOMPARE(w->layoutDirection() == Qt::RightToLeft, rtl);
        if (rtl && control != "QMTextfield") {
            // The icon sits after the title, at the right.
            const QImage img = kitqt::shot(w, "rtl-" + control + "-" + language);
            int iconX = -1;
            for (int x = img.width() - 1; x >= 0 && iconX < 0; --x)
                if (kitqt::near(img.pixelColor(x, img.height() / 2), hexColor(0x69A2EE), 30))
                    iconX = x;
            QVERIFY2(iconX > img.width() / 2, qPrintable(QString::number(iconX)));
        }
    }
};

QTEST_MAIN(ButtonsTest)
#include "ButtonsTest.moc"
