// The host's two outputs. The engines and plug-ins print hundreds of lines a
// shot (stage timers, alignment figures, their Android log lines); those go
// to a log file beside the pictures, and the person running the host sees a
// summary of each shot. Standard output is the log from Begin() on: every
// printf of the process (the engines' included) lands there. Say() writes a
// summary line to the terminal (and into the log, where it marks the place);
// with `verbose` the log is shown on the terminal as it is written, too.
#pragma once

#include <string>

namespace console {

// Sends standard output to the log, written as a temporary file beside
// `log_path`. False, with nothing changed, when it cannot be created.
bool Begin(const std::string& log_path, bool verbose);
// Puts standard output back on the terminal and renames the log over
// `log_path`. False when the log could not be written whole: then the file
// that was there before stays (and the temporary one goes).
bool End();

// A summary line (printf format, a newline added).
void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What was printed to the log since the last call: the caller reads the
// engines' own lines of one shot out of it.
std::string Take();

}  // namespace console
