// What the inbox pane needs from the application, through the window that feeds it: the core's inbox
// model (its rows read by id as GTK asks for them, its filter set by the search entry), a reader of
// the store beside the main loop's for loading pages off it, and the row density the user chose.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "store/store.hpp"

namespace nimbet {
class Inbox;
}

namespace nimbet::ports {

class InboxPort {
 public:
  virtual ~InboxPort() = default;

  virtual std::shared_ptr<Inbox> inbox() const = 0;
  // Absent over an in-memory store (or without one); an error when a file store could not open one.
  virtual Store::Result<std::optional<StoreReader>> open_side_reader() const = 0;
  // Whether rows are compact, and a handler told of every later change.
  virtual bool compact_rows() const = 0;
  virtual void connect_row_density_changed(std::function<void(bool compact)> changed) = 0;
};

}  // namespace nimbet::ports
