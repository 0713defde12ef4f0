// Listeners that record what they were told, for the tests of the core's registries.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "alert.hpp"
#include "registry.hpp"

namespace nimbet::testing {

// Every history notice, in order: the writes of single notifications and the deletes of all.
struct RecordingHistory final : HistoryListener {
  std::vector<std::pair<std::int64_t, bool>> writes;
  std::vector<bool> bulk;
  void write_pending(std::int64_t id, bool pending) override { writes.emplace_back(id, pending); }
  void bulk_pending(bool pending) override { bulk.push_back(pending); }
};

// Every alert published, in order.
struct RecordingAlerts final : AlertListener {
  std::vector<Alert> seen;
  void alert(Alert a) override { seen.push_back(std::move(a)); }
};

}  // namespace nimbet::testing
