// SIGTERM and SIGINT end the application's event loop rather than the
// process, so that the program gives back what it holds outside itself
// (subscriptions, bus names, files) on its way out of main().
#pragma once

namespace qm {

// After the QApplication exists: the first of the two signals makes exec()
// return (status 0); a second one, while the program is on its way out, ends
// the process at once by the signal's own action. False when they cannot be
// caught; they then end the process.
bool quitOnEndSignals();

} // namespace qm
