#include "shortcuts/log.h"

#include <cstdio>

namespace ostrel::shortcuts {

Log stderr_log() {
  return [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
}

}  // namespace ostrel::shortcuts
