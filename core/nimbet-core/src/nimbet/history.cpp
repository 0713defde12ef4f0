/*
 * Performs the history requests in one common order: get the bearer token, touch the overlay,
 * send, then settle the overlay according to the answer. Because the token comes first, failing to
 * get one leaves both overlay and listeners untouched. The writes return the service's own answer,
 * whatever the sync pass that follows it yields.
 */
#include "nimbet/history.hpp"

#include <optional>
#include <string>
#include <utility>

#include "endpoints.hpp"
#include "nimbet.hpp"
#include "nimbet_state.hpp"
#include "nimbet/exchange.hpp"
#include "nimbet/sync.hpp"
#include "requests.hpp"
#include "responses.hpp"

namespace nimbet {

namespace {

// Sends one bodiless request with the token.
Task<Answer> send(const std::shared_ptr<Nimbet>& core, Endpoint endpoint, const std::string& token) {
  // This is not a coroutine: the request is built before the function returns, and the task from
  // exchange holds its arguments by value.
  const RequestSpec spec{.endpoint = std::move(endpoint), .bearer = token};
  return exchange(core->state().http, request_without_body(core->state().config, spec));
}

}  // namespace

Task<NimbetResult<>> delete_notification(std::shared_ptr<Nimbet> core, std::int64_t id) {
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  // Read after the token wait and before the mark, so it identifies the account state that the
  // mark belongs to.
  std::uint64_t epoch = core->state().session_epoch.load();
  core->state().notify_write_pending(id, true);
  core->state().store->add_pending_delete(id);

  auto answer = co_await send(core, delete_notification_endpoint(id), *token);
  auto result = expect_answer(answer);
  if (!result) {
    reject_on_auth_failure(*core, result.error(), *token);
    // A reset meanwhile already emptied the overlay, and the listeners belong to the old account.
    if (core->state().session_epoch.load() == epoch) {
      core->state().notify_write_pending(id, false);
      core->state().store->remove_pending_delete(id);
    }
    co_return result;
  }
  (void)co_await sync_pass(core);
  // The pass's result is dropped because the service has already accepted the delete; a failed
  // pass must not report it as refused.
  co_return result;
}

Task<NimbetResult<api::MarkReadResult>> mark_all_read(std::shared_ptr<Nimbet> core) {
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto max_id = core->state().store->max_id();
  if (!max_id) co_return std::unexpected(NimbetError::from_store_error(max_id.error()));
  std::optional<std::uint64_t> seq;
  // The mark is tied to the highest id stored now. Without one there is nothing to mark and seq
  // stays empty, but the request still goes out, as the service may hold notifications that the
  // store does not.
  if (*max_id) seq = core->state().store->add_pending_read(**max_id);

  auto answer = co_await send(core, endpoints::mark_all_read, *token);
  auto result = decode_answer<api::MarkReadResult>(answer);
  if (!result) {
    reject_on_auth_failure(*core, result.error(), *token);
    // The number withdraws the mark made by this call, not whatever mark happens to be the latest.
    if (seq) core->state().store->remove_pending_read(*seq);
    co_return result;
  }
  (void)co_await sync_pass(core);
  co_return result;
}

Task<NimbetResult<api::DeleteAllResult>> delete_all_notifications(
    std::shared_ptr<Nimbet> core) {
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto max_id = core->state().store->max_id();
  if (!max_id) co_return std::unexpected(NimbetError::from_store_error(max_id.error()));
  // Listeners are told only after max_id was read, so a store error returns with nothing to undo.
  // They are told even when there is no highest id, which is why the failure branch tells them
  // again without testing seq.
  core->state().notify_bulk_pending(true);
  std::optional<std::uint64_t> seq;
  if (*max_id) seq = core->state().store->add_pending_delete_all(**max_id);

  auto answer = co_await send(core, endpoints::delete_all, *token);
  auto result = decode_answer<api::DeleteAllResult>(answer);
  if (!result) {
    reject_on_auth_failure(*core, result.error(), *token);
    core->state().notify_bulk_pending(false);
    if (seq) core->state().store->remove_pending_delete_all(*seq);
    co_return result;
  }
  (void)co_await sync_pass(core);
  co_return result;
}

// Converts the service's answer straight into a record for the caller; with no local mark made, a
// failure has only the token to deal with.
Task<NimbetResult<NotificationRecord>> fetch_notification(std::shared_ptr<Nimbet> core,
                                                                        std::int64_t id) {
  auto token = co_await core->bearer_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto answer = co_await send(core, notification_endpoint(id), *token);
  auto result = decode_answer<api::Notification>(answer);
  if (!result) {
    reject_on_auth_failure(*core, result.error(), *token);
    co_return std::unexpected(std::move(result.error()));
  }
  co_return NotificationRecord::from_api(*result);
}

}  // namespace nimbet
