#include "summo/app/OpenCommand.h"

#include "platform/paths/paths.h"
#include "platform/settings/settings.h"
#include "platform/system/process.h"

namespace summo {

std::string openCommand() {
    std::string opener = platform::Settings::instance().getString("summo.openCommand", "");
    if (opener.empty())
        opener = platform::resolve("/usr/bin/xdg-open");
    return opener;
}

bool runOpenCommand(const std::string &path, std::string &error) {
    // By its absolute path: a bare name would be looked up in whatever PATH
    // Summo was started with.
    const std::string opener = openCommand();
    if (opener.front() != '/') {
        error = "summo.openCommand is not an absolute path: " + opener;
        return false;
    }
    // Detached like every window program the suite starts: the viewer or file
    // manager outlives Summo (which quits when its scanner goes) and never
    // writes into Summo's outputs or session. Where a user manager runs it
    // gets a scope of its own: in the agent's unit it would be ended with
    // the agent whenever that unit stops or restarts.
    const auto command = platform::system::inOwnUserScope({opener, path});
    if (std::string why; !platform::system::startDetached(command, &why)) {
        error = "cannot run " + opener + ": " + why;
        return false;
    }
    return true;
}

} // namespace summo
