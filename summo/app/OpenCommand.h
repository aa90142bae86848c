// The desktop's opener for saved documents and folders: the setting
// "summo.openCommand" (an absolute path; default /usr/bin/xdg-open under
// the suite's root), given the path as its one argument, without a shell.
#pragma once

#include <string>

namespace summo {

// The opener's path as set (not checked).
std::string openCommand();

// Starts the opener for `path` detached (a session of its own, standard
// input and outputs on /dev/null, not our child, in a scope of the user's
// service manager when one runs) and leaves it running.
// False with a message in `error` when it cannot be started: not an
// absolute path, missing, not executable.
bool runOpenCommand(const std::string &path, std::string &error);

} // namespace summo
