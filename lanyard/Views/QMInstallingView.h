// The configuration page: runs the configuration flow for the printer and
// network it was given and shows its progress.
#pragma once

#include "appkit/qt/QMProgressView.h"
#include "appkit/qt/QMView.h"
#include "lanyard/Manager/QMConfigFlow.h"
#include "lanyard/Views/QMPages.h"

namespace lanyard {

class QMInstallingView : public qm::QMView, public QMConfigSink
{
    Q_OBJECT
public:
    QMInstallingView();
    // The waits run on this scheduler (tests give a fake clock).
    void setScheduler(std::shared_ptr<QMScheduler> scheduler);
    void setOps(QMConfigOps ops);
    void viewDidApear() override;

    std::shared_ptr<QMPrinter> printer;
    QMWiFi wifi;
    qm::QMProgressView *progressView;
    QLabel *detail;

    unsigned progress() const override;
    void setProgress(unsigned value) override;
    void showComplete() override;
    void showFailed(const QMFailure &failure) override;
    void showConfigFailed() override;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    std::shared_ptr<QMScheduler> scheduler_ = QMScheduler::mainQueue();
    QMConfigOps ops_ = QMConfigOps::manager();
    std::shared_ptr<QMConfigFlow> flow_;
};

} // namespace lanyard
