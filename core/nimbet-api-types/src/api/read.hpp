// Reading service records from whole answer bodies.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>

#include "api/account.hpp"
#include "api/auth.hpp"
#include "api/destination.hpp"
#include "api/problem.hpp"
#include "api/sync.hpp"

namespace nimbet::api {

// A reading failure: "{reason} at line {L} column {C}".
struct ReadError {
  std::string message;
  bool operator==(const ReadError&) const = default;
};

std::string to_string(const ReadError& e);

// The records that read_json can read from a whole body.
template <class T>
concept ReadableRecord =
    std::same_as<T, SyncResponse> || std::same_as<T, SyncOp> || std::same_as<T, SyncNotificationMeta> ||
    std::same_as<T, NextPull> || std::same_as<T, Notification> || std::same_as<T, MarkReadResult> ||
    std::same_as<T, DeleteAllResult> || std::same_as<T, Problem> || std::same_as<T, InvalidParam> ||
    std::same_as<T, RawProblem> || std::same_as<T, DeviceAuthorizeOutput> || std::same_as<T, DeviceTokenOutput> ||
    std::same_as<T, SessionStatus> || std::same_as<T, WebHandoffOutput> || std::same_as<T, AccountInfo> ||
    std::same_as<T, AccountPlan> || std::same_as<T, PlanAction> || std::same_as<T, Destination> ||
    std::same_as<T, QuietHours> || std::same_as<T, SoundSet>;

// Reads one record from a whole body in one pass, straight into the record: exactly one JSON value
// with only white space around it. Object and positional (array) forms are both accepted; unknown
// members are skipped at any depth (their JSON is still checked); a repeated member, a missing
// required member and every type or range fault fail with the texts of the service conventions.
//
// The std::string overload reads the body in place when its capacity leaves read_padding bytes
// spare after its size (reserve that much when filling it); otherwise, and for the string_view
// overload, the body is first copied into a padded buffer of the calling thread.
template <ReadableRecord T>
std::expected<T, ReadError> read_json(std::string_view body);
template <ReadableRecord T>
std::expected<T, ReadError> read_json(const std::string& body);

// Spare capacity after a body's bytes that lets read_json read it without a copy.
extern const std::size_t read_padding;

}  // namespace nimbet::api
