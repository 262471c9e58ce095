#pragma once
// Both programs of bench_startup report the page's second animation frame the same way:
// a script at document start, and one line on standard output.
inline constexpr const char* kFrameLine = "ZARN_BENCH_FRAME";
inline constexpr const char* kFrameScript =
    "requestAnimationFrame(function () { requestAnimationFrame(function () { %s }); });";
