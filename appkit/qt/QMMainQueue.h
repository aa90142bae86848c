// The main queue of platform/dispatch, served by the Qt event loop: tasks
// that background work sends to the main queue run on the GUI thread between
// events.
#pragma once

namespace qm {

// Hands every main-queue task, also those queued before, to the running
// QCoreApplication. Call once after the application object exists.
void installQtMainQueue();

// Back to the plain run loop (before the application object goes).
void removeQtMainQueue();

} // namespace qm
