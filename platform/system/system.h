// The desktop's system services the applications use: background agents
// (systemd user units), system services, a description of the machine, and
// opening files, links, settings pages and helper applications.
// One interface (System); linuxSystem() is the real back end and
// testing/fake_system.h records calls for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::system {

// Settings pages that applications send the user to.
enum class SettingsPane {
    Privacy, // location and privacy
    Printers, // printers and scanners
};

// Helper applications that applications open for the user.
enum class HelperApp {
    AddPrinter, // the desktop's printer set-up
    FileManager,
};

struct Outcome
{
    bool ok = false;
    std::string message; // what was run and how it ended, for logs
};

class System
{
public:
    virtual ~System() = default;

    // Makes the service manager read the agent's unit file again and
    // (re)starts the agent, enabled for later sessions. `unitPath` is the
    // installed unit file; its file name is the unit's name.
    virtual Outcome reloadAgent(const std::string &unitPath) = 0;
    // Stops a system service by name ("cups"); the service manager starts it
    // again when it is next needed.
    virtual Outcome stopService(const std::string &name) = 0;
    // Restarts a system service by name ("cups") and leaves it running, as
    // the machine's service manager does it (restartServiceCommand). Needs
    // administrator rights.
    virtual Outcome restartService(const std::string &name)
    {
        return {false, "restarting " + name + " is not supported here"};
    }
    // A description of the machine as "Key: Value" lines under section
    // headings (hardware, then software).
    virtual std::string systemProfile() = 0;
    // Opens a file, folder or link with the desktop's default application.
    // These three start the program detached and return at once (ok when it
    // started); what it opens stays open and is never ended by us.
    virtual Outcome open(const std::string &target) = 0;
    virtual Outcome openSettings(SettingsPane pane) = 0;
    virtual Outcome openHelper(HelperApp app) = 0;
};

// The back end of this machine: systemctl --user for agents, systemctl for
// services, /etc/os-release, uname and DMI for the profile, xdg-open and the
// desktop's settings programs for the rest. Shared; safe from any thread.
std::shared_ptr<System> linuxSystem();

// The command that restarts a system service here: "systemctl restart --
// NAME" under systemd, else Debian's "invoke-rc.d NAME restart" (or
// "service NAME restart"); empty when there is none or the name is not a
// plain service name. For a caller that runs it with administrator rights.
std::vector<std::string> restartServiceCommand(const std::string &name);

// Pieces of the profile, for the back end and its tests.
// PRETTY_NAME of an os-release text (quotes and escapes removed), else
// NAME and VERSION, else "".
std::string prettyNameFromOsRelease(const std::string &osRelease);
// The kernel's name and release ("Linux 6.1.0-13-amd64"); "" when unknown.
std::string kernelNameAndRelease();

} // namespace platform::system
