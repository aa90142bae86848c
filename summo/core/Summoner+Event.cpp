// A button press: preferences, the scan with its windows, the result.
#include "summo/core/Summoner.h"

#include <sys/stat.h>

#include "summo/core/Preferences.h"
#include "summo/core/SummoLog.h"
#include "summo/core/SummoStrings.h"

namespace summo {

using namespace scannermanager;

void Summoner::summo(const ScanInterruptPara *event) {
    if (event == nullptr)
        return;
    summoLog("received a push event:resolution-%d,colortype-%d,papertype-%d,filetype-%d,source-%d,merge-%d",
             event->resolution, event->colorType, event->paperType, event->fileType, event->source,
             event->isMergeScan);

    const SummoPreferences prefs = readPreferences(m_home, m_configHome);
    m_destPath = prefs.destPath;
    summoLog("DestPath:%s", m_destPath.c_str());
    struct stat st{};
    if (stat(m_destPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        onMain([this, folder = m_destPath] { showMessagePanel(ScanResult_NoDestination, folder); }, false);
        return;
    }
    m_openImage = prefs.openImage;
    m_openImageFolder = prefs.openImageFolder;

    m_scanInterruptPara = *event;
    ScanSetting setting{};
    eventToScanSetting(m_currentDevice.info, &m_scanInterruptPara, &setting);
    if (m_scanInterruptPara.isMergeScan)
        m_mSavePath = getSavePath(m_destPath, m_scanInterruptPara.fileType);

    clearScanedImages(m_scanedImages);
    userCancel = false;
    m_scannerManager->cancel(0);
    m_saveFailed = false;

    const int result = m_scannerManager->scan(&setting, &Summoner::appScanPhaseCallback, this, &m_scanedImages);

    onMain([this] { m_ui.mergeScanCloseWindow(); }, true);
    onMain([this] { m_ui.closeManualDuplexTipsWindow(); }, false);
    if (result != 0)
        onMain([this, result] { showMessagePanel(result); }, false);
    summo_end();
    if (m_saveFailed)
        onMain([this] { showMessagePanel(kSaveFailed); }, false);
    summoLog("summo return:%d", result);
}

void Summoner::showProgress(int percent) {
    onMain([this, percent] { m_ui.mergeScanUpdateProgress(percent); }, false);
}

int Summoner::appScanPhaseCallback(void *context, int phase, ScanDataBlock *block, long) {
    auto *self = static_cast<Summoner *>(context);
    if (phase < 2 || phase > 15 || block == nullptr || block->job == nullptr)
        return 0;
    const ScanJob &job = *block->job;
    SummoUi &ui = self->m_ui;
    switch (phase) {
    case ScanPhase_read_start:
        self->onMain([&ui] { ui.showMergeScanWindow(); }, true);
        break;
    case ScanPhase_page_start: {
        const int page = job.pageCount + 1;
        const bool manual = job.manualDuplex != 0;
        self->onMain(
            [&ui, page, manual] {
                ui.mergeScanUpdateProgress(0);
                ui.mergeScanUpdatePageNum(page);
                if (manual)
                    ui.mergeScanEnableCancel(false);
            },
            false);
        self->m_progressCounter = 0;
        break;
    }
    case ScanPhase_page_scanning:
        if (job.deferred) {
            if (job.trans_dataType == ScanData_JPEG) {
                self->m_progressCounter = std::min(self->m_progressCounter + 1, 90);
                self->showProgress(self->m_progressCounter);
            } else if (job.windowHeight > 0) {
                self->showProgress(int((int64_t(block->linesDone) + block->lines) * 100 / job.windowHeight));
            }
        }
        break;
    case ScanPhase_page_end: {
        self->saveScanedImage();
        const bool manual = job.manualDuplex != 0;
        self->onMain(
            [&ui, manual] {
                ui.mergeScanUpdateProgress(100);
                if (manual)
                    ui.mergeScanEnableCancel(true);
            },
            false);
        break;
    }
    case ScanPhase_end:
        summoLog("ScanPhase_end");
        break;
    case ScanPhase_manual_duplex_wait:
        self->onMain([&ui] { ui.showManualDuplexTipsWindow(); }, true);
        break;
    case ScanPhase_manual_duplex_resume:
        self->onMain([&ui] { ui.closeManualDuplexTipsWindow(); }, true);
        break;
    case ScanPhase_progress: {
        const int value =
            job.windowHeight > 0 ? int((int64_t(block->linesDone) + block->lines) * 100 / job.windowHeight) : 0;
        if (!job.deferred) {
            self->showProgress(value);
        } else if (job.trans_dataType == ScanData_JPEG) {
            if (self->m_progressCounter > value) {
                self->m_progressCounter = std::min(self->m_progressCounter + 1, 99);
                self->showProgress(self->m_progressCounter);
            } else {
                self->showProgress(value);
            }
        } else {
            self->showProgress(0);
        }
        break;
    }
    case ScanPhase_device_param:
        self->saveScanPara(block);
        break;
    default:
        break;
    }
    return 0;
}

void Summoner::saveScanPara(const ScanDataBlock *block) {
    if (block == nullptr || block->job == nullptr)
        return;
    const ScanJob &job = *block->job;
    PDFPasswordFlag = job.PDFPasswordFlag;
    std::copy(std::begin(job.PDFPassword), std::end(job.PDFPassword), PDFPassword);
    pdfPasswordLen = std::clamp(job.pdfPasswordLen, 0, int(sizeof PDFPassword));
    DocSplit = job.DocSplit;
}

int Summoner::cancelScaning() {
    userCancel = true;
    if (m_scannerManager)
        m_scannerManager->cancel(1);
    return 0;
}

void Summoner::showMessagePanel(int result, const std::string &detail) {
    const std::string key = messageKeyForResult(result, userCancel);
    if (key.empty())
        return;
    const std::string text = localizedString(key);
    summoLog("message for %d: %s", result, key.c_str());
    if (!text.empty())
        m_ui.showAlert(detail.empty() ? text : text + "\n" + detail,
                       [key] { summoLog("alert answered: %s", key.c_str()); });
}

} // namespace summo
