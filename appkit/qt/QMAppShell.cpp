#include "appkit/qt/QMAppShell.h"

#include <cstdio>

#include "appkit/Bundle.h"
#include "appkit/QMExceptionHandler.h"
#include "appkit/QMLogSetup.h"
#include "appkit/qt/QMEditShortcuts.h"
#include "appkit/qt/QMMainQueue.h"

namespace qm {

namespace {

// Code points of a UTF-8 text (the frame is measured in characters).
std::size_t charCount(const std::string &s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string cutToChars(const std::string &s, std::size_t count)
{
    std::size_t n = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == count)
            break;
    }
    return s.substr(0, i);
}

std::string repeat(const char *unit, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += unit;
    return out;
}

} // namespace

std::vector<std::string> QMAppShell::banner(const std::vector<std::string> &art, int width)
{
    const int inner = width > 2 ? width - 2 : 0;
    std::vector<std::string> lines;
    lines.push_back("╔" + repeat("═", inner) + "╗");
    auto framed = [inner](const std::string &text) {
        std::string t = cutToChars(text, static_cast<std::size_t>(inner));
        return "║" + t + std::string(static_cast<std::size_t>(inner) - charCount(t), ' ') + "║";
    };
    for (const auto &line : art)
        lines.push_back(framed(line));
    lines.push_back(framed(""));
    lines.push_back("╚" + repeat("═", inner) + "╝");
    return lines;
}

std::shared_ptr<platform::log::RollingFileSink> QMAppShell::startLogging(const QMAppShellOptions &options)
{
    std::shared_ptr<platform::log::RollingFileSink> sink;
    QMLogOptions log;
    log.appName = options.appName;
    log.folder = options.logFolder;
    log.osLogger = options.osLogger;
    try {
        sink = startAppLogging(log);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: no log file: %s\n", options.appName.c_str(), e.what());
        platform::log::systemLogNotice(options.appName + ": no log file: " + e.what());
    }
    for (const auto &line : banner(options.bannerArt, options.bannerWidth))
        appLog()->info("{}", line);
    return sink;
}

std::string QMAppShell::frameworkLogPath(const platform::log::RollingFileSink *sink, const std::string &fileName)
{
    if (!sink)
        return {};
    const std::string current = sink->currentFile();
    const auto slash = current.rfind('/');
    return (slash == std::string::npos ? std::string(".") : current.substr(0, slash)) + "/" + fileName;
}

std::optional<std::string> QMAppShell::activateLanguage(const std::string &code)
{
    if (Bundle::main().showLanguage(code))
        return code;
    return std::nullopt;
}

void QMAppShell::installOnApplication()
{
    installQtMainQueue();
    QMEditShortcuts::installOnApplication();
}

void QMAppShell::removeFromApplication() { removeQtMainQueue(); }

} // namespace qm
