// Start-up shared by the window applications: logging with the start banner,
// the framework's log file beside the application's, the interface language,
// the main queue in the Qt event loop and the editing shortcuts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace qm {

struct QMAppShellOptions
{
    std::string appName; // log identity and file base name, e.g. "Uninstaller"
    std::string logFolder; // empty: the default log folder of appName
    bool osLogger = true;
    // Lines of the banner's lettering (the application's name in large
    // letters); framed in a box of bannerWidth characters.
    std::vector<std::string> bannerArt;
    int bannerWidth = 80;
};

class QMAppShell
{
public:
    // Before the QApplication exists: adds the OS logger and the rolling file
    // logger (86400 s, 100 MiB, 7 files, the kit's line form) and logs the
    // banner. Returns the file sink; null when the log file cannot be made
    // (the reason goes to standard error and the OS logger).
    static std::shared_ptr<platform::log::RollingFileSink> startLogging(const QMAppShellOptions &options);

    // The banner's lines: a frame of `width` characters drawn with ╔ ═ ╗ ║ ╚ ╝
    // around the lettering (each line padded or cut to fit) and one empty line.
    static std::vector<std::string> banner(const std::vector<std::string> &art, int width);

    // The framework's log file in the folder of the application's current log
    // file: <folder>/<fileName>; empty without a file sink.
    static std::string frameworkLogPath(const platform::log::RollingFileSink *sink, const std::string &fileName);

    // Activates the language of the applications' texts ("zh-Hans"); the
    // language on show, nullopt when the string tables refused it.
    static std::optional<std::string> activateLanguage(const std::string &code = "zh-Hans");

    // After the QApplication exists: main-queue tasks run in its event loop,
    // and every line edit gets the editing shortcuts.
    static void installOnApplication();
    // Before the QApplication goes.
    static void removeFromApplication();
};

} // namespace qm
