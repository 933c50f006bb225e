#pragma once
// What the crash child writes, so that the parent can tell a whole generation from a torn one.

#include <cstdint>
#include <string>

namespace ostrel::sql_crash {

inline constexpr int kConversations = 4;

inline std::string conversation_id(int c) { return "conv_crash_" + std::to_string(c); }

// Varies with the generation, so a mix of two generations cannot have the right count.
inline int message_count(std::int64_t generation, int c) {
  return 1 + static_cast<int>((generation * 7 + std::int64_t{c} * 3) % 19);
}

inline std::string message_id(int c, std::int64_t generation, int i) {
  return conversation_id(c) + "_g" + std::to_string(generation) + "_" + std::to_string(i);
}

// Large enough that one rewrite spans many pages.
inline std::string message_content(std::int64_t generation, int i) {
  return "generation " + std::to_string(generation) + " message " + std::to_string(i) + " " +
         std::string(1500, static_cast<char>('a' + generation % 26));
}

inline std::string title(std::int64_t generation) { return "gen " + std::to_string(generation); }

}  // namespace ostrel::sql_crash
