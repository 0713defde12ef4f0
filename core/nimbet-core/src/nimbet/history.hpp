// The user's writes to the notification history (delete one, delete all, mark all read) and the
// fetch of one notification. The writes never edit local rows: they mark the change in the store's
// overlay of writes in flight, send the request, run a sync pass on success (whose page brings the
// real change) and undo the mark on failure.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "api/sync.hpp"
#include "error.hpp"
#include "store/records.hpp"
#include "task/task.hpp"

namespace nimbet {

class Nimbet;

// DELETE /notifications/{id}. The row is hidden at once and the history listeners are told; on
// failure both are undone unless the account state was reset meanwhile.
Task<NimbetResult<>> delete_notification(std::shared_ptr<Nimbet> core, std::int64_t id);

// POST /notifications/mark-read. Every stored notification counts as read at once.
Task<NimbetResult<api::MarkReadResult>> mark_all_read(std::shared_ptr<Nimbet> core);

// DELETE /notifications. Every stored notification is hidden at once and the history listeners are
// told; on failure both are undone.
Task<NimbetResult<api::DeleteAllResult>> delete_all_notifications(std::shared_ptr<Nimbet> core);

// GET /notifications/{id}, for the detail model when the store does not hold the id. Nothing is
// written to the store.
Task<NimbetResult<NotificationRecord>> fetch_notification(std::shared_ptr<Nimbet> core,
                                                                        std::int64_t id);

}  // namespace nimbet
