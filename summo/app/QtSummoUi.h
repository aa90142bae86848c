// Summo's windows and alerts in Qt Widgets, and the opening of documents
// with the desktop's default application.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "summo/app/MergeScanWindowController.h"
#include "summo/core/SummoUi.h"

class QMessageBox;

namespace summo {

class QtSummoUi : public SummoUi {
public:
    QtSummoUi();
    ~QtSummoUi() override;
    void setOwner(Summoner *owner) { m_owner = owner; }

    void showMergeScanWindow() override;
    void mergeScanCloseWindow() override;
    void mergeScanUpdateProgress(double percent) override;
    void mergeScanUpdatePageNum(int page) override;
    void mergeScanEnableCancel(bool enable) override;
    void showManualDuplexTipsWindow() override;
    void closeManualDuplexTipsWindow() override;
    void showAlert(const std::string &text, std::function<void()> answered) override;
    void openPath(const std::string &path) override;
    void terminate() override;
    void terminate(int exitCode);

    MergeScanWindowController *mergeScanWindowController() const { return m_merge.get(); }
    ManualDuplexWindowController *manualDuplexWindowController() const { return m_manual.get(); }

    // The alert a message shows, not yet run (for pictures of it).
    static std::unique_ptr<QMessageBox> makeAlert(const std::string &text);

private:
    Summoner *m_owner = nullptr;
    std::unique_ptr<MergeScanWindowController> m_merge;
    std::unique_ptr<ManualDuplexWindowController> m_manual;
    // Alerts on show; each is let go (deleted later) when answered.
    std::vector<std::unique_ptr<QMessageBox>> m_alerts;
};

// Centres a window on the primary screen and brings it to the front.
void presentWindow(QWidget *window);

} // namespace summo
