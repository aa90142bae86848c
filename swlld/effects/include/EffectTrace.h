// Where the image effects send their trace lines. The engine points this at its
// own trace writer; with no sink set nothing is formatted.
#pragma once

namespace effects {

// Receives one formatted, NUL-terminated trace line (at most 1023 characters).
using TraceSink = void (*)(const char *line);

// Sets the process-wide sink (null switches the trace off). Safe from any thread.
void SetTraceSink(TraceSink sink);

// Formats and sends one line when a sink is set.
void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace effects
