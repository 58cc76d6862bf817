// Layout constants the windows share, logical pixels at 96 DPI.
#pragma once

inline constexpr int BtnW = 92;
inline constexpr int Gap = 8;
inline constexpr int Margin = 10;
// Height of a bar of buttons.
inline constexpr int BarHeight = 48;

// Interval of the timer that polls running jobs, milliseconds.
inline constexpr int TimerIntervalMs = 150;
