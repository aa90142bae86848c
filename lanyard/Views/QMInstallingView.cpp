#include "lanyard/Views/QMInstallingView.h"

#include <QHideEvent>
#include <QVBoxLayout>

#include "lanyard/Views/QMResultViews.h"

namespace lanyard {

QMInstallingView::QMInstallingView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(60, 110, 60, 30);
    layout->addWidget(titleLabel(qtext("正在为打印机配置无线网络…"), this));
    layout->addSpacing(12);
    detail = bodyLabel(qtext("请保持USB连接，不要关闭打印机电源。"), this);
    detail->setAlignment(Qt::AlignCenter);
    layout->addWidget(detail);
    layout->addSpacing(30);
    progressView = new qm::QMProgressView(this);
    progressView->setMinimumHeight(10);
    layout->addWidget(progressView);
    layout->addStretch();
}

void QMInstallingView::setScheduler(std::shared_ptr<QMScheduler> scheduler) { scheduler_ = std::move(scheduler); }
void QMInstallingView::setOps(QMConfigOps ops) { ops_ = std::move(ops); }

void QMInstallingView::viewDidApear()
{
    QMView::viewDidApear();
    progressView->setProgress(0);
    if (!flow_)
        flow_ = QMConfigFlow::create(*this, ops_, scheduler_, QMManager::shared());
    flow_->start(printer, wifi);
}

void QMInstallingView::hideEvent(QHideEvent *event)
{
    // Leaving the window (not a minimised window) ends the run.
    if (!event->spontaneous()) {
        if (flow_)
            flow_->stop();
        progressView->setProgress(0);
    }
    QMView::hideEvent(event);
}

unsigned QMInstallingView::progress() const { return progressView->progress(); }
void QMInstallingView::setProgress(unsigned value) { progressView->setProgress(value); }

void QMInstallingView::showComplete()
{
    pages().complete->setAddress(QString::fromStdString(printer ? printer->ip : std::string()));
    pushView(pages().complete);
}

void QMInstallingView::showFailed(const QMFailure &failure)
{
    pages().failed->failure = failure;
    pushView(pages().failed);
}

void QMInstallingView::showConfigFailed() { pushView(pages().configFailed); }

} // namespace lanyard
