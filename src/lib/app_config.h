#pragma once
// The embedded application configuration, fixed at build time.

#include <string_view>

namespace ostrel::config {

inline constexpr std::string_view kProductName = "Ostrel";
inline constexpr std::string_view kVersion = "0.2.0";
inline constexpr std::string_view kAppId = "app.ostrel.desktop";
// Folder name under the XDG configuration and data folders.
inline constexpr std::string_view kFolderName = "app.ostrel.desktop";

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kMainTitle = "Ostrel - AI Assistant";
inline constexpr int kMainWidth = 600;
inline constexpr int kMainHeight = 54;

inline constexpr std::string_view kDashboardLabel = "dashboard";
inline constexpr std::string_view kDashboardTitle = "Ostrel - Dashboard";
inline constexpr std::string_view kDashboardRoute = "/chats";
inline constexpr int kDashboardWidth = 1200;
inline constexpr int kDashboardHeight = 800;
inline constexpr int kDashboardMinWidth = 800;
inline constexpr int kDashboardMinHeight = 600;

inline constexpr std::string_view kScheme = "ostrel";
inline constexpr std::string_view kSchemeHost = "app";

}  // namespace ostrel::config
