#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "platform/paths/paths.h"
#include "platform/system/process.h"
#include "platform/system/system.h"

namespace platform::system {

namespace {

// Service manager calls end within this time (a unit that does not stop is
// not waited for forever).
constexpr std::chrono::seconds kServiceLimit {30};

std::string readSmallFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (in && text.size() < 65536) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

std::string trimmed(std::string text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

Outcome run(const std::vector<std::string> &argv, std::optional<std::chrono::milliseconds> limit)
{
    Outcome outcome;
    std::string line;
    for (const auto &a : argv)
        line += (line.empty() ? "" : " ") + a;
    RunResult r = runProgram(argv, {limit, {}, 64 * 1024});
    outcome.ok = r.succeeded();
    outcome.message = line + ": " + describe(r);
    if (!r.err.empty())
        outcome.message += ": " + trimmed(r.err);
    return outcome;
}

// Starts the first of the named programs that exists, with its arguments,
// and returns at once: the window it opens stays as long as the user wants.
Outcome startFirstOf(const std::vector<std::vector<std::string>> &candidates)
{
    for (auto argv : candidates) {
        if (auto path = findProgram(argv[0])) {
            argv[0] = *path;
            std::string line, error;
            for (const auto &a : argv)
                line += (line.empty() ? "" : " ") + a;
            if (!startDetached(argv, &error))
                return {false, line + ": could not start: " + error};
            return {true, line + ": started"};
        }
    }
    return {false, "no program found for " + candidates.front()[0]};
}

class LinuxSystem final : public System
{
public:
    Outcome reloadAgent(const std::string &unitPath) override
    {
        auto systemctl = findProgram("systemctl");
        if (!systemctl)
            return {false, "systemctl not found"};
        auto slash = unitPath.find_last_of('/');
        const std::string unit = slash == std::string::npos ? unitPath : unitPath.substr(slash + 1);
        if (unit.empty() || unit[0] == '-')
            return {false, "not a unit file: " + unitPath};
        Outcome reload = run({*systemctl, "--user", "daemon-reload"}, kServiceLimit);
        if (!reload.ok)
            return reload;
        // enable + restart: the agent starts now and in later sessions.
        Outcome enable = run({*systemctl, "--user", "enable", "--", unit}, kServiceLimit);
        if (!enable.ok)
            return enable;
        return run({*systemctl, "--user", "restart", "--", unit}, kServiceLimit);
    }

    Outcome stopService(const std::string &name) override
    {
        auto systemctl = findProgram("systemctl");
        if (!systemctl)
            return {false, "systemctl not found"};
        if (name.empty() || name[0] == '-')
            return {false, "not a service name: " + name};
        return run({*systemctl, "stop", "--", name}, kServiceLimit);
    }

    Outcome restartService(const std::string &name) override
    {
        const auto argv = restartServiceCommand(name);
        if (argv.empty())
            return {false, "no way to restart " + name + " here"};
        return run(argv, kServiceLimit);
    }

    std::string systemProfile() override
    {
        std::string text = "Hardware:\n\n    Hardware Overview:\n\n";
        auto dmi = [](const char *name) { return trimmed(readSmallFile(std::string("/sys/class/dmi/id/") + name)); };
        auto add = [&text](const std::string &key, const std::string &value) {
            if (!value.empty())
                text += "      " + key + ": " + value + "\n";
        };
        add("Model Name", dmi("product_name"));
        add("Model Identifier", dmi("product_version"));
        add("Manufacturer", dmi("sys_vendor"));
        add("Firmware Version", dmi("bios_version"));
        long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        if (cores > 0)
            add("Total Number of Cores", std::to_string(cores));
        long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0)
            add("Memory", std::to_string((static_cast<long long>(pages) * pageSize + (1LL << 29)) >> 30) + " GB");

        text += "\nSoftware:\n\n    System Software Overview:\n\n";
        add("System Version", prettyNameFromOsRelease(readSmallFile(platform::resolve("/etc/os-release"))));
        add("Kernel Version", kernelNameAndRelease());
        utsname u {};
        if (::uname(&u) == 0)
            add("Computer Name", u.nodename);
        if (const char *user = std::getenv("USER"))
            add("User Name", user);
        return text;
    }

    Outcome open(const std::string &target) override
    {
        if (target.empty())
            return {false, "nothing to open"};
        return startFirstOf({{"xdg-open", target}});
    }

    Outcome openSettings(SettingsPane pane) override
    {
        switch (pane) {
        case SettingsPane::Privacy:
            return startFirstOf({{"gnome-control-center", "privacy"}, {"systemsettings", "kcm_about-distro"}});
        case SettingsPane::Printers:
            return startFirstOf({{"gnome-control-center", "printers"}, {"system-config-printer"},
                {"systemsettings", "kcm_printer_manager"}});
        }
        return {false, "unknown settings page"};
    }

    Outcome openHelper(HelperApp app) override
    {
        switch (app) {
        case HelperApp::AddPrinter:
            return startFirstOf({{"system-config-printer"}, {"gnome-control-center", "printers"}});
        case HelperApp::FileManager: {
            const char *home = std::getenv("HOME");
            return startFirstOf({{"xdg-open", home ? home : "/"}});
        }
        }
        return {false, "unknown application"};
    }
};

// One value of an os-release line: quotes removed, backslash escapes undone.
std::string osReleaseValue(std::string value)
{
    value = trimmed(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

} // namespace

std::string kernelNameAndRelease()
{
    utsname u {};
    if (::uname(&u) != 0)
        return {};
    return std::string(u.sysname) + " " + u.release;
}

std::string prettyNameFromOsRelease(const std::string &osRelease)
{
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < osRelease.size()) {
        auto end = osRelease.find('\n', start);
        std::string line = osRelease.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? osRelease.size() : end + 1;
        auto eq = line.find('=');
        if (eq == std::string::npos || line.empty() || line[0] == '#')
            continue;
        values.emplace(trimmed(line.substr(0, eq)), osReleaseValue(line.substr(eq + 1)));
    }
    if (!values["PRETTY_NAME"].empty())
        return values["PRETTY_NAME"];
    return trimmed(values["NAME"] + " " + values["VERSION"]);
}

std::vector<std::string> restartServiceCommand(const std::string &name)
{
    if (name.empty() || name[0] == '-' || name.find('/') != std::string::npos)
        return {};
    std::error_code ec;
    if (std::filesystem::is_directory(platform::resolve("/run/systemd/system"), ec))
        if (auto systemctl = findProgram("systemctl"))
            return {*systemctl, "restart", "--", name};
    if (auto invoke = findProgram("invoke-rc.d"))
        return {*invoke, name, "restart"};
    if (auto service = findProgram("service"))
        return {*service, name, "restart"};
    return {};
}

std::shared_ptr<System> linuxSystem()
{
    static const std::shared_ptr<System> instance = std::make_shared<LinuxSystem>();
    return instance;
}

} // namespace platform::system
