#include "installer/Views/QMInstallingView.h"

#include <QFile>
#include <QMovie>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>

#include "appkit/AtomicFile.h"
#include "appkit/Bundle.h"
#include "appkit/QMProductConfig.h"
#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMScript.h"
#include "installer/Views/QMCompleteView.h"
#include "installer/Views/QMViewsSupport.h"
#include "platform/dispatch/dispatch.h"
#include "platform/paths/paths.h"

namespace installer::views {

namespace {

std::atomic<int64_t> stepMs {100};
std::atomic<int64_t> pauseMs {1000};

// What the status line says while the driver is installed.
constexpr const char *kInstallingText = "正在安装驱动，请稍候……";

} // namespace

void QMInstallingView::setTimings(std::chrono::milliseconds step, std::chrono::milliseconds pause)
{
    stepMs = step.count();
    pauseMs = pause.count();
}

QMInstallingView::QMInstallingView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(80, 60, 80, 60);
    layout->addStretch(2);
    installingLoadview_ = new QLabel(this);
    installingLoadview_->setAlignment(Qt::AlignCenter);
    installingLoadview_->setFixedHeight(120);
    layout->addWidget(installingLoadview_);
    statusLine_ = new QLabel(tr_(kInstallingText), this);
    statusLine_->setAlignment(Qt::AlignCenter);
    statusLine_->setStyleSheet(QStringLiteral("color:%1; font-size:16px").arg(kTextColor.name()));
    layout->addWidget(statusLine_);
    layout->addSpacing(20);
    progressView_ = new qm::QMProgressView(this);
    progressView_->setFixedHeight(10);
    progressView_->setBackgroundColor(QColor(0xEE, 0xEE, 0xEE));
    layout->addWidget(progressView_);
    layout->addStretch(3);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

QMInstallingView::~QMInstallingView() = default;

void QMInstallingView::viewDidApear()
{
    QMView::viewDidApear();
    ++generation_;
    timer_.stop();
    counter_ = 0;
    outcomes_.clear();
    scriptCancelled_ = false;
    progressView_->setProgress(0);
    // A new run shows nothing of the last one (which may have got as far as adding queues).
    statusLine_->setText(tr_(kInstallingText));
    qm_configInstallingLoadview();
    QMApp::shared().setStatus_quit(kQuitIgnored);
    qm_installing();
}

void QMInstallingView::qm_configInstallingLoadview()
{
    const auto path = qm::Bundle::main().pathForResource("loading", "gif");
    if (!path) {
        installingLoadview_->hide();
        return;
    }
    // One movie for the page, made again only when the file changed; each
    // run starts it from its first frame and stops it when the run ends.
    const QString file = QString::fromStdString(*path);
    if (!movie_ || movie_->fileName() != file) {
        QMovie *old = movie_;
        movie_ = new QMovie(file, QByteArray(), installingLoadview_);
        movie_->setScaledSize(QSize(120, 120));
        installingLoadview_->setMovie(movie_);
        delete old;
    }
    installingLoadview_->show();
    movie_->stop();
    movie_->start();
}

void QMInstallingView::stopLoadingAnimation()
{
    if (movie_)
        movie_->stop();
}

void QMInstallingView::qm_configCFG()
{
    const std::string cfg = QMApp::shared().path_cfg();
    std::error_code ec;
    std::filesystem::remove(cfg, ec);
    std::string installed;
    try {
        installed = platform::resolve(qm::QMProductConfig::kInstalledPath);
    } catch (const platform::PathError &e) {
        qmLog().error("qm_configCFG: {}", e.what());
        return;
    }
    QFile file(QString::fromStdString(installed));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    const bool ok = qm::writeFileAtomically(cfg, std::string_view(bytes.constData(), bytes.size()));
    qmLog().info("writeToFile:{} {}", cfg, ok ? "✅" : "❌");
}

void QMInstallingView::qm_installing()
{
    const uint64_t generation = generation_;
    std::weak_ptr<QMView> weak = weak_from_this();
    platform::dispatch::globalQueue().async([weak, generation] {
        auto &app = QMApp::shared();
        qm_configCFG();
        app.qm_handleResourceFiles();
        bool succeeded = false, cancelled = false;
        app.qm_runInstallScript([&](bool ok, const ScriptError &error) {
            succeeded = ok;
            cancelled = !ok && error.errorNumber == platform::privilege::kUserCancelled;
        });
        auto finished = [weak, generation, succeeded, cancelled] {
            if (auto page = std::static_pointer_cast<QMInstallingView>(weak.lock()))
                page->scriptFinished(generation, succeeded, cancelled);
        };
        // Only an installed driver is taken in: the queues are added once the
        // agents are reloaded and CUPS answers again. After a cancelled
        // prompt or a failed script nothing is reloaded and the page goes
        // back at once.
        if (succeeded)
            app.reloadPlists(finished);
        else
            platform::dispatch::mainQueue().async(finished);
    });
}

void QMInstallingView::scriptFinished(uint64_t generation, bool ok, bool cancelled)
{
    if (generation != generation_)
        return;
    scriptCancelled_ = cancelled;
    if (!ok) {
        QMApp::shared().setStatus_quit(kQuitAsk);
        if (auto *movie = installingLoadview_->movie())
            movie->stop();
        backPreviousView();
        return;
    }
    qm_startInstallProcess();
}

void QMInstallingView::qm_startInstallProcess()
{
    counter_ = 0;
    timer_.start(static_cast<int>(stepMs.load()));
    tick();
}

void QMInstallingView::tick()
{
    if (counter_ <= 100) {
        progressView_->setProgress(static_cast<unsigned>(counter_));
        ++counter_;
        return;
    }
    timer_.stop();
    progressView_->setProgress(100);
    if (isOfflineFlag)
        return qm_gotoCompleteView();
    statusLine_->setText(tr_("正在添加打印机……"));
    qm_installPrinters();
}

void QMInstallingView::qm_installPrinters()
{
    outcomes_.clear();
    for (const auto &printer : printers)
        outcomes_.push_back({printer, false, {}});
    if (outcomes_.empty())
        return queuesDone();
    // The queues are named and added one after the other off the UI thread;
    // each outcome comes back on the main queue.
    const uint64_t generation = generation_;
    auto pending = std::make_shared<std::size_t>(outcomes_.size());
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
        std::weak_ptr<QMView> weak = weak_from_this();
        QMApp::shared().qm_addPrinter(
            outcomes_[i].printer, [weak, generation, pending, i](bool ok, const std::string &error) {
                auto page = std::static_pointer_cast<QMInstallingView>(weak.lock());
                if (!page || page->generation_ != generation)
                    return;
                page->outcomes_[i].ok = ok;
                page->outcomes_[i].error = error;
                if (--*pending == 0)
                    page->queuesDone();
            });
    }
}

void QMInstallingView::queuesDone()
{
    platform::dispatch::globalQueue().async([] { QMScript::qm_openSystemPane(1); });
    qmLog().info("驱动已经安装完成");
    qm_gotoCompleteView();
}

void QMInstallingView::qm_gotoCompleteView()
{
    const uint64_t generation = generation_;
    std::weak_ptr<QMView> weak = weak_from_this();
    QTimer::singleShot(static_cast<int>(pauseMs.load()), this, [weak, generation] {
        auto page = std::static_pointer_cast<QMInstallingView>(weak.lock());
        if (!page || page->generation_ != generation)
            return;
        auto next = page->completeView.lock();
        if (!next)
            return;
        // Nothing of the finished run keeps decoding behind the completion page.
        page->stopLoadingAnimation();
        next->isOfflineFlag = page->isOfflineFlag;
        next->setOutcomes(page->isOfflineFlag ? std::vector<QueueOutcome> {} : page->outcomes_);
        page->pushView(next);
    });
}

} // namespace installer::views
