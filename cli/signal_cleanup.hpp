// Removing the temporary output file when a signal ends the program.
#pragma once

#include <string>

namespace kelu::cli {

// From now on, any catchable signal whose default is to end the program
// removes `path` first and then ends the program by that same signal, so the
// exit status is the signal's. Signals the program was started with ignored
// stay ignored. On Windows, Ctrl+C, Ctrl+Break and closing the console do the
// same, with Windows' status for them. Replaces the path given before.
void remove_on_signal(const std::string &path);

// The file is no longer ours to remove (renamed into place, or removed).
void keep_on_signal();

}  // namespace kelu::cli
