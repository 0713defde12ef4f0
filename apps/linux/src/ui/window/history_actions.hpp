// The history actions of the main window: delete one notification, delete the selection, mark all
// read and clear all (after a confirmation). Each runs one core operation in a task that holds the
// port and the window weakly, logs a failure and shows the window's failure toast for it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "error.hpp"
#include "ports/window_port.hpp"
#include "ui/window.hpp"

namespace nimbet::ui::window {

// "delete-notification": only with exactly one notification selected.
void delete_notification(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port);
// "delete-selection": clears the selection first, then deletes every id at once.
void delete_selection(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port);
void mark_all_read(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port);
// "clear-all": asks first, for the inbox total of the cached page.
void confirm_clear_all(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port);
void clear_all(NimbetWindow* self, const std::shared_ptr<ports::WindowPort>& port);

// Of the results of several writes taken in order, the first error; a write that ended without a
// result counts as none.
std::optional<NimbetError> first_error(const std::vector<std::optional<NimbetResult<>>>& results);

}  // namespace nimbet::ui::window
