// Draws Summo's windows offscreen and saves each as a PNG: the progress
// window (at 40 % of page 2), the manual-duplex tips and every message.
//   summo-window-shots OUTPUT-FOLDER
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>

#include <cstdio>
#include <string>

#include "summo/app/QtSummoUi.h"
#include "summo/core/SummoStrings.h"

namespace {

bool Save(QWidget *w, const std::string &path) {
    w->show();
    QApplication::processEvents();
    const bool ok = w->grab().save(QString::fromStdString(path), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    w->hide();
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: summo-window-shots OUTPUT-FOLDER\n");
        return 2;
    }
    const std::string out = argv[1];
    bool ok = true;

    summo::MergeScanWindowController progress;
    progress.setDoubleValue(40);
    progress.setPageValue(2);
    ok &= Save(&progress, out + "/summo-progress.png");

    summo::ManualDuplexWindowController manual;
    ok &= Save(&manual, out + "/summo-manual-duplex.png");

    const struct {
        int result;
        const char *name;
    } messages[] = {{501, "cancelled"},   {504, "cover-open"},      {506, "jam"},    {514, "disk-space"},
                    {515, "destination"}, {519, "scan-disabled"},   {520, "miss-pick"}, {507, "unconnect"},
                    {summo::kSaveFailed, "save-failed"}};
    for (const auto &m : messages) {
        auto box = summo::QtSummoUi::makeAlert(summo::localizedString(summo::messageKeyForResult(m.result, false)));
        ok &= Save(box.get(), out + "/summo-message-" + m.name + ".png");
    }
    return ok ? 0 : 1;
}
