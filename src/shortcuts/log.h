#pragma once
// Where the shortcut module writes its lines: one line each, on the standard error stream in
// the application; tests collect them instead.

#include <functional>
#include <string>

namespace ostrel::shortcuts {

using Log = std::function<void(const std::string& line)>;

// Writes and flushes one line to stderr. Any thread.
Log stderr_log();

}  // namespace ostrel::shortcuts
