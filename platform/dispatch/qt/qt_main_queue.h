// The main queue served by the Qt event loop: tasks that background work
// sends to mainQueue() run on the GUI thread between events.
#pragma once

namespace platform::dispatch {

// Hands every main-queue task, also those queued before, to the running
// QCoreApplication. Call once after the application object exists.
void installQtMainPoster();

// Back to the plain run loop (before the application object goes).
void removeQtMainPoster();

} // namespace platform::dispatch
