// The completion page: the congratulation line naming the installed queues,
// the queues that could not be added, test pages, and one choice through a
// check box (make the one installed printer the default, or after an
// offline installation open the desktop's Add Printer tool); finishing quits.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <memory>
#include <vector>

#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMView.h"
#include "installer/Manager/QMPrinter.h"
#include "installer/Views/QMInstallingView.h"

namespace installer::views {

class QMCompleteView : public qm::QMView
{
    Q_OBJECT
public:
    QMCompleteView();
    ~QMCompleteView() override;

    // Set by the pushing page: what became of each queue. `printers` holds
    // the printers whose queue was added.
    void setOutcomes(std::vector<QueueOutcome> outcomes);
    QMPrinterList printers;
    bool isOfflineFlag = false;
    bool isSelectFlag = false;

    void viewDidApear() override;
    void addPrinter();
    void sendTestPage();
    void over();

    // The installed queues' descriptions joined with "、".
    std::string printerNames() const;
    // The first installed printer's queue name; "" when there is none.
    std::string defaultPrinterName() const;

    QLabel *comTitle() const { return comTitle_; }
    QLabel *failureLine() const { return failureLine_; }
    QPushButton *addPrinterBtn() const { return addPrinterBtn_; }
    qm::QMDefaultStyleBtn *testPrintBtn() const { return testPrintBtn_; }
    QLabel *printerTestTitle() const { return printerTestTitle_; }
    qm::QMDefaultStyleBtn *completeBtn() const { return completeBtn_; }
    QString description() const override { return QStringLiteral("<QMCompleteView>"); }

private:
    void qm_sendPrintTestPageJob();
    void testPagesDone(
        uint64_t generation, const std::vector<std::pair<std::string, std::string>> &failed, std::size_t sent);

    std::vector<QueueOutcome> outcomes_;
    QLabel *comTitle_;
    QLabel *failureLine_;
    QPushButton *addPrinterBtn_;
    qm::QMDefaultStyleBtn *testPrintBtn_;
    QLabel *printerTestTitle_;
    qm::QMDefaultStyleBtn *completeBtn_;
    uint64_t generation_ = 0;
};

} // namespace installer::views
