// Sync pages, notifications and the answers of the bulk history actions (read only).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/enums.hpp"
#include "api/timestamp.hpp"

namespace nimbet::api {

// The bytes that read notifications' texts are held in: one block for all the notifications of a
// body, shared by them, so that a page of notifications costs one allocation for its texts instead
// of one per text. Copies and moves of a notification keep the block alive. Two storages always
// compare equal: notifications compare by their texts.
struct TextStorage {
  std::shared_ptr<const char[]> bytes;
  bool operator==(const TextStorage&) const { return true; }
};

// A notification is only read, and the core takes its texts over into its own record at once: the
// texts view the notification's storage (or, for one built in code, texts that outlive it).
struct Notification {
  std::string_view application;
  Timestamp date;
  std::optional<std::string_view> description;
  std::string_view event;
  std::int64_t id = 0;
  Priority priority = Priority::normal;
  std::optional<std::int64_t> source_id;
  std::optional<std::string_view> url;
  TextStorage texts;  // what the texts above view, when read
  bool operator==(const Notification&) const = default;
};

// One change of a page. entity and op are free texts: any text reads.
struct SyncOp {
  std::string entity;
  std::int64_t id = 0;
  std::optional<Notification> notification;
  std::string op;
  bool operator==(const SyncOp&) const = default;
};

struct SyncNotificationMeta {
  std::optional<std::int64_t> delete_watermark;  // nullable
  std::int64_t min_id = 0;
  std::optional<std::int64_t> read_watermark;  // nullable
  bool operator==(const SyncNotificationMeta&) const = default;
};

struct NextPull {
  std::uint64_t delay_ms = 0;
  NextPullWhen when = NextPullWhen::immediately;
  bool operator==(const NextPull&) const = default;
};

struct SyncResponse {
  std::string cursor;
  NextPull next_pull;
  std::optional<SyncNotificationMeta> notification;
  std::vector<SyncOp> ops;
  bool reset = false;
  bool operator==(const SyncResponse&) const = default;
};

struct MarkReadResult {
  std::optional<std::int64_t> read_watermark;  // nullable
  bool operator==(const MarkReadResult&) const = default;
};

struct DeleteAllResult {
  std::optional<std::int64_t> delete_watermark;  // nullable
  bool operator==(const DeleteAllResult&) const = default;
};

}  // namespace nimbet::api
