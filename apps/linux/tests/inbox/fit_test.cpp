// The meta line's stages and wrap policy at widths around the two measured widths.
#include <gtest/gtest.h>

#include <vector>

#include "ui/inbox/fit.hpp"

namespace nimbet::ui {
namespace {

// Both limits are inclusive: 240 still shows everything, 239 drops the host name, 170 keeps the
// priority name and 169 drops that too.
TEST(InboxMetaFit, StagesAroundTheShortAndFullWidths) {
  constexpr int w_full = 240, w_short = 170;
  struct Case {
    int width;
    int stage;
    bool host, priority;
  };
  const Case cases[] = {
      {400, 0, true, true},    {241, 0, true, true},  {240, 0, true, true},   {239, 1, false, true},
      {171, 1, false, true},   {170, 1, false, true}, {169, 2, false, false}, {0, 2, false, false},
  };
  for (const auto& c : cases) {
    const int stage = meta_fit_stage(w_full, w_short, c.width);
    EXPECT_EQ(stage, c.stage) << c.width;
    EXPECT_EQ(host_name_shown(stage), c.host) << c.width;
    EXPECT_EQ(priority_name_shown(stage), c.priority) << c.width;
  }
}

// Each group is compared with the width by itself, not their sum: 60 and 90 pass at 90 and fail at
// 89. No groups fit even a width of 0.
TEST(InboxMetaFit, NaturalWrapWhileEveryGroupFitsAlone) {
  const std::vector<int> groups{60, 90, 0};
  EXPECT_TRUE(wrap_naturally(groups, 200));
  EXPECT_TRUE(wrap_naturally(groups, 90));
  EXPECT_FALSE(wrap_naturally(groups, 89));
  EXPECT_TRUE(wrap_naturally({}, 0));
}

}  // namespace
}  // namespace nimbet::ui
