// Why an installation run came back without installing: the installing
// page keeps it, and the Wi-Fi road's configuration page asks for it when
// the installing page returns to it. Three of them are told to the user in
// the same words on both pages; a cancelled prompt stays silent.
#pragma once

#include <QString>
#include <string>

#include "installer/Manager/QMApp.h"

namespace installer {

enum class InstallFailure {
    none,
    cancelled, // the user dismissed the administrator prompt (or closed the window)
    noAuthenticationAgent, // the prompt could not be shown
    notAuthorised, // the rights were refused
    queueListUnreadable, // no queue can be named, so nothing was asked for
    scriptFailed, // the install script failed
};

struct InstallFailureInfo
{
    InstallFailure kind = InstallFailure::none;
    std::string detail; // for the log; the list's error for queueListUnreadable
};

// The failure of a script run that did not succeed.
InstallFailure installFailureOf(const ScriptError &error);
// Whether the user is told (rather than sent back silently, or to the
// printer failure page).
bool installFailureTold(InstallFailure kind);
// The text the user is told (localised); empty for the others.
QString installFailureText(const InstallFailureInfo &failure);

} // namespace installer
