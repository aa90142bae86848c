// The demo's sheet of kit widgets: the program draws it offscreen, and the
// PNG it writes shows the kit's colours.
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class KitSheetTest : public QObject
{
    Q_OBJECT

private slots:
    void drawsTheSheet()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("sheet.png");
        QProcess sheet;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // fontconfig keeps its caches until exit; that is not ours to report.
        env.insert("LSAN_OPTIONS", "suppressions=" KIT_SHEET_LSAN_SUPPRESSIONS);
        sheet.setProcessEnvironment(env);
        sheet.start(KIT_SHEET_PROGRAM, {"--resources", KIT_SHEET_RESOURCES, "--out", out});
        QVERIFY(sheet.waitForFinished(60000));
        QVERIFY2(sheet.exitStatus() == QProcess::NormalExit && sheet.exitCode() == 0,
            sheet.readAllStandardError().constData());

        const QImage image(out);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 600 && image.height() >= 800);
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y) & 0xFFFFFF);
        const std::pair<QRgb, const char *> expected[] = {
            {0xD2212B, "primary button"},
            {0xFF5862, "hover look"},
            {0xAE1B23, "pressed look"},
            {0xFF9500, "mixed state"},
            {0x69A2EE, "selected row"},
            {0xE2EEFF, "list header"},
            {0xC1DBFF, "card border"},
        };
        for (auto [rgb, what] : expected)
            QVERIFY2(colours.contains(rgb), what);
    }
};

QTEST_GUILESS_MAIN(KitSheetTest)
#include "kit_sheet_test.moc"
