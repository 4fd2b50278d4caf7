// The settings of the program's one window, fixed at build time.
#pragma once

namespace mirvane_lib::shell {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kWindowTitle = "Mirvane";
inline constexpr const char* kProductName = "Mirvane";
inline constexpr int kDefaultWidth = 1440;
inline constexpr int kDefaultHeight = 900;
inline constexpr int kMinWidth = 1024;
inline constexpr int kMinHeight = 680;
// How long the window may stay hidden when the interface never reports that it has drawn.
inline constexpr int kShowFallbackSeconds = 3;

}  // namespace mirvane_lib::shell
