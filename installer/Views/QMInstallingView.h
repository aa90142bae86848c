// The installing page: off the UI thread the working configuration, the
// queues named (one per printer, unless the installation is offline), the
// one run with administrator rights (install.sh, which makes the queues too)
// and the agent reload; then a progress bar that fills in about ten seconds
// and the completion page. A cancelled prompt or a failed install script
// leads back to the page before; a prompt that could not be shown or was
// refused, or a queue list that cannot be read, is told on the page, with
// a button back.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "appkit/qt/QMProgressView.h"
#include "appkit/qt/QMView.h"
#include "installer/Manager/QMPrinter.h"
#include "installer/Views/QMInstallFailure.h"

namespace installer::views {

class QMCompleteView;

// What became of one printer's queue.
struct QueueOutcome
{
    std::shared_ptr<QMPrinter> printer;
    bool ok = false;
    std::string error;
};

class QMInstallingView : public qm::QMView
{
    Q_OBJECT
public:
    QMInstallingView();
    ~QMInstallingView() override;

    // Set by the page that opens this one.
    QMPrinterList printers;
    bool isOfflineFlag = false;
    // Outlet: the completion page.
    std::weak_ptr<QMCompleteView> completeView;

    // Starts a new run each time the page is shown.
    void viewDidApear() override;

    qm::QMProgressView *progressView() const { return progressView_; }
    QLabel *installingLoadview() const { return installingLoadview_; }
    // The line under the animation: what the run is doing.
    QLabel *statusLine() const { return statusLine_; }
    // The loading animation ("loading.gif" of the resources), or null without one.
    QMovie *loadingMovie() const { return movie_; }
    // The outcomes of the last run's queues, in the order of `printers`.
    const std::vector<QueueOutcome> &outcomes() const { return outcomes_; }
    // Why the last run came back (InstallFailure::none while it runs or
    // when it succeeded).
    const InstallFailureInfo &failure() const { return failure_; }
    // Back to the page before, shown with a failure the user is told.
    QAbstractButton *backButton() const { return backButton_; }

    // The progress step (0.1 s) and the pause before the completion page
    // (1 s); tests shorten them.
    static void setTimings(std::chrono::milliseconds step, std::chrono::milliseconds pause);

    QString description() const override { return QStringLiteral("<QMInstallingView>"); }

private:
    void qm_configInstallingLoadview();
    void stopLoadingAnimation();
    static void qm_configCFG();
    void qm_installing();
    void runFinished(uint64_t generation, InstallFailureInfo failure, std::vector<QueueOutcome> outcomes);
    void qm_startInstallProcess();
    void tick();
    void queuesDone();
    void qm_gotoCompleteView();

    qm::QMProgressView *progressView_;
    QLabel *installingLoadview_;
    QLabel *statusLine_;
    QAbstractButton *backButton_;
    QPointer<QMovie> movie_; // a child of installingLoadview_
    QTimer timer_;
    int counter_ = 0;
    std::vector<QueueOutcome> outcomes_;
    InstallFailureInfo failure_;
    // Each showing of the page is one run; answers of an earlier run are dropped.
    uint64_t generation_ = 0;
};

} // namespace installer::views
