// The network fields' rules on the installer's two network pages (the manual
// page and the Wi-Fi list page) for text pasted whole: the password keeps
// only what its rule accepts over the whole text, a line end at its end
// included; a name with a control character leaves Next off and the hint
// says why; other names and passwords as the pages' own limits have them.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QTest>

#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMMainQueue.h"
#include "appkit/qt/QMPasswordField.h"
#include "appkit/qt/QMTextfield.h"
#include "appkit/qt/QMWindow.h"
#include "appkit/qt/testing/StallWatch.h"
#include "installer/Views/QMInstallInfoView.h"
#include "installer/Views/QMNetworkWithManualAddition.h"
#include "installer/Views/QMWiFiListView.h"

using namespace installer;

class WiFiFieldRulesTest : public QObject
{
    Q_OBJECT

    // Pastes `text` over the whole field, which held `before` (typed).
    static void pasteOver(QLineEdit *field, const QString &before, const QString &text)
    {
        field->clear();
        field->setFocus();
        QTest::keyClicks(field, before);
        QApplication::clipboard()->setText(text);
        field->selectAll();
        field->paste();
    }

private slots:
    void initTestCase() { qm::installQtMainQueue(); }
    void cleanupTestCase() { qm::removeQtMainQueue(); }

    void bothPages()
    {
        qm::QMWindow window;
        window.resize(820, 560);
        auto start = qm::QMView::create<qm::QMView>();
        auto info = qm::QMView::create<QMInstallInfoView>([](auto) {}, QMSNSearch::Discovery {[](auto) {}, [] {}});
        auto manual = qm::QMView::create<QMNetworkWithManualAddition>(info);
        auto list = qm::QMView::create<QMWiFiListView>(info);
        window.setContentView(start);
        window.show();

        struct Page
        {
            std::shared_ptr<qm::QMView> view;
            QLineEdit *ssid, *password;
            std::function<bool()> nextEnabled;
            QLabel *hint;
        };
        const Page pages[] = {
            {manual, manual->ssidTextField(), manual->passwordTextField(),
                [&] { return manual->nextBtn()->isEnabled(); }, manual->hintLabel()},
            {list, list->ssidTextField(), list->passwordTextField(), [&] { return !list->btn_nextStep()->disable(); },
                list->hintLabel()},
        };
        const QString a64(64, u'a');
        struct Case
        {
            const char *name;
            QString text;
            QString password; // the password field after the paste over "prev"
            bool nameTaken; // Next on with the text pasted as the name (no password)
        };
        const Case cases[] = {
            {"line feed at the end", QStringLiteral("abc\n"), QStringLiteral("prev"), false},
            {"line feed inside", QStringLiteral("a\nb"), QStringLiteral("prev"), false},
            {"e acute", QStringLiteral("é"), QStringLiteral("prev"), true},
            {"euro sign", QStringLiteral("€"), QStringLiteral("€"), true},
            {"64 characters", a64, a64, true},
            // Longer than the field: refused whole.
            {"65 characters", QString(65, u'a'), QStringLiteral("prev"), true},
        };
        for (const auto &page : pages) {
            window.setContentView(start);
            start->pushView(page.view);
            const char *pageName = page.view->metaObject()->className();
            for (const auto &c : cases) {
                pasteOver(page.password, QStringLiteral("prev"), c.text);
                QVERIFY2(page.password->text() == c.password,
                    qPrintable(QStringLiteral("%1, password on %2: %3").arg(c.name, pageName, page.password->text())));
                page.password->clear();
                pasteOver(page.ssid, QStringLiteral("Net"), c.text);
                QVERIFY2(page.nextEnabled() == c.nameTaken,
                    qPrintable(QStringLiteral("%1, name on %2: %3").arg(c.name, pageName, page.ssid->text())));
                if (!c.nameTaken)
                    QVERIFY2(page.hint->text().contains(QStringLiteral("控制字符")), qPrintable(page.hint->text()));
            }
            pasteOver(page.ssid, QStringLiteral("Net"), QStringLiteral("Home\n"));
            QDir().mkpath(INSTALLER_ARTIFACTS);
            window.grab().save(QStringLiteral(INSTALLER_ARTIFACTS "/field-rules-%1.png")
                                   .arg(page.view == manual ? "manual" : "wifi-list"));
        }
        window.setContentView(nullptr);
    }
};

KIT_STALL_WATCH_MAIN(WiFiFieldRulesTest)
#include "WiFiFieldRulesTest.moc"
