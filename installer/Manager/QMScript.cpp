// Programs, CUPS command-line tools and the desktop's pages and helpers.
#include "installer/Manager/QMScript.h"

#include "installer/Manager/QMApp.h"
#include "installer/Manager/QMLog.h"

namespace installer {

namespace {

std::string joined(const std::vector<std::string> &argv)
{
    std::string line;
    for (const auto &a : argv)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

} // namespace

CommandResult QMScript::run(const std::vector<std::string> &argv)
{
    qmLog().info("cmd👉🏻{}", joined(argv));
    platform::system::RunOptions options;
    options.newSession = true;
    options.limit = kCommandLimit;
    options.maxOutput = 1u << 20;
    platform::system::RunResult r = platform::system::runProgram(argv, options);
    CommandResult result {r.succeeded(), r.out, r.err};
    if (!r.started)
        result.error = "could not start " + (argv.empty() ? std::string("a program") : argv[0]);
    qmLog().info("cmd result👉🏻{}", result.output);
    if (!result.ok)
        qmLog().error("cmd failed ({}): {}", platform::system::describe(r), result.error);
    return result;
}

std::string QMScript::qm_runScript(const std::vector<std::string> &argv)
{
    return run(argv).output;
}

std::string QMScript::paneNameBy(int64_t index)
{
    switch (index) {
    case 0:
    case 2:
        return "privacy";
    case 1:
        return "printers";
    default:
        return "";
    }
}

std::string QMScript::appNameBy(int64_t index)
{
    switch (index) {
    case 0:
        return "printer set-up";
    case 1:
        return "file manager";
    default:
        return "";
    }
}

bool QMScript::qm_openSystemPane(int64_t index)
{
    if (index < 0 || index > 2)
        return false;
    using platform::system::SettingsPane;
    auto outcome = QMApp::shared().system()->openSettings(index == 1 ? SettingsPane::Printers : SettingsPane::Privacy);
    qmLog().info("qm_openSystemPane:{} {}", paneNameBy(index), outcome.message);
    return outcome.ok;
}

bool QMScript::qm_openSystemApp(int64_t index)
{
    if (index < 0 || index > 1)
        return false;
    using platform::system::HelperApp;
    auto outcome = QMApp::shared().system()->openHelper(index == 0 ? HelperApp::AddPrinter : HelperApp::FileManager);
    qmLog().info("qm_openSystemApp:{} {}", appNameBy(index), outcome.message);
    return outcome.ok;
}

CommandResult QMScript::qm_addPrinter(
    const std::string &name, const std::string &desc, const std::string &uri, const std::string &ppd)
{
    return run({kLpadmin, "-p", name, "-D", desc, "-E", "-v", uri, "-P", ppd, "-o", "printer-is-shared=false"});
}

CommandResult QMScript::qm_deletePrinter(const std::string &name)
{
    return run({kLpadmin, "-x", name});
}

CommandResult QMScript::qm_setDefalultPrinter(const std::string &name)
{
    return run({kLpoptions, "-d", name});
}

std::optional<std::string> QMScript::pageSizeFromOptions(const std::string &output)
{
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        if (line.rfind("PageSize/", 0) != 0)
            continue;
        std::size_t p = 0;
        while (p < line.size()) {
            auto blank = line.find(' ', p);
            std::string piece = line.substr(p, blank == std::string::npos ? std::string::npos : blank - p);
            p = blank == std::string::npos ? line.size() : blank + 1;
            if (piece.size() > 1 && piece[0] == '*')
                return piece.substr(1);
        }
    }
    return std::nullopt;
}

std::optional<std::string> QMScript::qm_getDefalultPageSize(const std::string &name)
{
    return pageSizeFromOptions(run({kLpoptions, "-p", name, "-l"}).output);
}

CommandResult QMScript::qm_testPrint(const std::string &name)
{
    const std::string media = qm_getDefalultPageSize(name).value_or("A4");
    return run({kLp, "-d", name, kTestPage, "-o", "media=" + media});
}

} // namespace installer
