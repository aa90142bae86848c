#include "installer/Views/QMInstallingView.h"

#include <QFile>
#include <QMovie>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>

#include "appkit/AtomicFile.h"
#include "appkit/Bundle.h"
#include "appkit/QMProductConfig.h"
#include "appkit/qt/QMBaseBtn.h"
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
    auto *back = new qm::QMDefaultStyleBtn(tr_("返回"), this);
    back->awakeFromNib();
    back->setDisable(false);
    back->setFixedSize(140, 36);
    back->hide();
    backButton_ = back;
    layout->addSpacing(12);
    layout->addWidget(backButton_, 0, Qt::AlignCenter);
    layout->addSpacing(20);
    progressView_ = new qm::QMProgressView(this);
    progressView_->setFixedHeight(10);
    progressView_->setBackgroundColor(QColor(0xEE, 0xEE, 0xEE));
    layout->addWidget(progressView_);
    layout->addStretch(3);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    connect(backButton_, &QAbstractButton::clicked, this, [this] { backPreviousView(); });
}

QMInstallingView::~QMInstallingView() = default;

void QMInstallingView::viewDidApear()
{
    QMView::viewDidApear();
    ++generation_;
    timer_.stop();
    counter_ = 0;
    outcomes_.clear();
    failure_ = {};
    progressView_->setProgress(0);
    // A new run shows nothing of the last one (which may have got as far as adding queues).
    statusLine_->setText(tr_(kInstallingText));
    statusLine_->setStyleSheet(QStringLiteral("color:%1; font-size:16px").arg(kTextColor.name()));
    backButton_->hide();
    progressView_->show();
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
    const QMPrinterList wanted = isOfflineFlag ? QMPrinterList {} : printers;
    platform::dispatch::globalQueue().async([weak, generation, wanted] {
        auto &app = QMApp::shared();
        qm_configCFG();
        app.qm_handleResourceFiles();
        InstallFailureInfo failure;
        std::vector<QueueOutcome> outcomes;
        // The queues are named as this user sees the list; without the list
        // nothing is asked for (no prompt).
        std::string listError;
        const auto plans = app.qm_planQueues(wanted, listError);
        if (!plans) {
            failure = {InstallFailure::queueListUnreadable, listError};
        } else {
            std::vector<queues::QueueRequest> requests;
            for (const auto &plan : *plans)
                if (plan.request)
                    requests.push_back(*plan.request);
            bool succeeded = false;
            std::vector<queues::QueueResult> results;
            app.qm_runInstallScript(requests, [&](bool ok, const ScriptError &error, const auto &made) {
                succeeded = ok;
                results = made;
                if (!ok)
                    failure = {installFailureOf(error), error.message};
            });
            if (succeeded) {
                auto result = results.begin();
                for (const auto &plan : *plans) {
                    if (!plan.request || result == results.end()) {
                        outcomes.push_back({plan.printer, false, plan.error});
                    } else {
                        outcomes.push_back({plan.printer, result->made, result->error});
                        ++result;
                    }
                }
            }
        }
        auto finished = [weak, generation, failure, outcomes] {
            if (auto page = std::static_pointer_cast<QMInstallingView>(weak.lock()))
                page->runFinished(generation, failure, outcomes);
        };
        // Only an installed driver is taken in: the agents are reloaded. After
        // a failed run nothing is reloaded.
        if (failure.kind == InstallFailure::none)
            app.reloadPlists(finished);
        else
            platform::dispatch::mainQueue().async(finished);
    });
}

void QMInstallingView::runFinished(uint64_t generation, InstallFailureInfo failure, std::vector<QueueOutcome> outcomes)
{
    if (generation != generation_)
        return;
    failure_ = std::move(failure);
    if (failure_.kind != InstallFailure::none) {
        qmLog().error("the installation came back ({}): {}", int(failure_.kind), failure_.detail);
        QMApp::shared().setStatus_quit(kQuitAsk);
        stopLoadingAnimation();
        if (!installFailureTold(failure_.kind))
            return backPreviousView();
        // Told here, with the way back.
        progressView_->hide();
        statusLine_->setText(installFailureText(failure_));
        statusLine_->setStyleSheet(QStringLiteral("color:#E62B2B; font-size:16px"));
        statusLine_->setWordWrap(true);
        backButton_->show();
        return;
    }
    outcomes_ = std::move(outcomes);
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
    // The queues were made by the privileged run.
    queuesDone();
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
