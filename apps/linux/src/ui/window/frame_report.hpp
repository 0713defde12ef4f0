// The opt-in report of painted frames read by `tools/bench startup` (bench/startup_bench.cpp).
#pragma once

#include "ui/window.hpp"

namespace nimbet::ui::window {

// With NIMBET_BENCH_FRAMES set to an open file descriptor, writes "first-frame" to it after the window's
// first painted frame, whatever it shows, "signed-in" after the first painted frame of the signed-in
// surface, and "inbox TOTAL TOP" after each painted frame of the signed-in
// inbox whose page total or topmost row (the newest id on screen) differs from the last line. Without
// the variable it connects nothing and costs nothing.
void connect_frame_report(NimbetWindow* self);

}  // namespace nimbet::ui::window
