// Which inbox rows show as selected, and whether rows show a selected state at all (not in the
// narrow layout, where the list and the detail are stacked pages).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace nimbet::ui {

struct RowMarks {
  std::shared_ptr<const std::vector<std::int64_t>> ids = std::make_shared<const std::vector<std::int64_t>>();
  bool show_selected = false;

  bool holds(std::int64_t id) const { return std::find(ids->begin(), ids->end(), id) != ids->end(); }
  bool same_as(const std::vector<std::int64_t>& other, bool show) const {
    return show == show_selected && *ids == other;
  }
};

}  // namespace nimbet::ui
