// Filling a store as one sync page from the service does, for the inbox tests and pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "store/store.hpp"

namespace nimbet::testing {

// Applies one page that upserts `rows` and, when given, moves the read watermark to `read`.
inline Store::Result<void> put_rows(Store& store, std::vector<NotificationRecord> rows,
                                    std::optional<std::int64_t> read = {}) {
  std::vector<StoreOp> ops;
  for (auto& r : rows) {
    const auto id = r.id;
    ops.push_back(StoreOp{std::move(r), "notification", "upsert", id});
  }
  StoreSyncMeta meta;
  meta.read_watermark = read;
  return store.apply_sync_page(ops, "cursor", meta);
}

}  // namespace nimbet::testing
