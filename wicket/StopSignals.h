// SIGTERM and SIGINT end the agent: a handler notes them, and the main loop
// looks at the note after each turn. Nothing is blocked and no descriptor is
// needed, so the signals end the agent whatever else fails.
#pragma once

namespace wicket {

// Installs the handlers; false when they cannot be installed (the signals
// then keep their default action and still end the agent).
bool catchStopSignals();
// True once SIGTERM or SIGINT has arrived.
bool stopRequested();

} // namespace wicket
