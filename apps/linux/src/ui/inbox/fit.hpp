// The decisions of the meta line's fit layout, as plain functions of measured widths.
//
//   stage 0: everything shows; 1: the host name goes (the link icon stays); 2: the priority's
//   name goes as well (the arrow stays) and the wrap box wraps what is left.
#pragma once

#include <algorithm>
#include <span>

namespace nimbet::ui {

inline int meta_fit_stage(int w_full, int w_short, int width) {
  if (w_full <= width) return 0;
  if (w_short <= width) return 1;
  return 2;
}

inline bool host_name_shown(int stage) { return stage == 0; }
inline bool priority_name_shown(int stage) { return stage <= 1; }

// The natural wrap policy (groups move to the next line whole) while every group fits the width on
// its own; otherwise the minimum policy, which shrinks them.
inline bool wrap_naturally(std::span<const int> group_widths, int width) {
  int widest = 0;
  for (int w : group_widths) widest = std::max(widest, w);
  return widest <= width;
}

}  // namespace nimbet::ui
