// What the push-scan application shows: its two windows, alerts and the
// opening of saved documents. Every call arrives on the main thread; the
// Summoner sends them there.
#pragma once

#include <functional>
#include <string>

namespace summo {

class SummoUi {
public:
    virtual ~SummoUi() = default;
    // The progress window: made on first use, progress 0 and page 1, centred
    // and brought to the front.
    virtual void showMergeScanWindow() = 0;
    virtual void mergeScanCloseWindow() = 0;
    virtual void mergeScanUpdateProgress(double percent) = 0;
    virtual void mergeScanUpdatePageNum(int page) = 0;
    virtual void mergeScanEnableCancel(bool enable) = 0;
    virtual void showManualDuplexTipsWindow() = 0;
    virtual void closeManualDuplexTipsWindow() = 0;
    // An alert with one OK button, shown without waiting for it: `answered`
    // (may be empty) runs on the main thread once the user closes it.
    virtual void showAlert(const std::string &text, std::function<void()> answered) = 0;
    // Opens a document with its default application, or a folder.
    virtual void openPath(const std::string &path) = 0;
    // Ends the application.
    virtual void terminate() = 0;
};

} // namespace summo
