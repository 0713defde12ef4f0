// What the detail pane needs from the application: the core's model of one notification, the
// executor its fetch and link tasks run on, and the browser that opens a notification's link.
#pragma once

#include <cstdint>
#include <memory>

#include "task/executor.hpp"

namespace nimbet {
class Detail;
}
namespace nimbet::seams {
class Browser;
}

namespace nimbet::ports {

class DetailPort {
 public:
  virtual ~DetailPort() = default;

  virtual std::shared_ptr<Detail> open_detail(std::int64_t id) = 0;
  virtual Executor& executor() = 0;
  virtual std::shared_ptr<seams::Browser> browser() const = 0;
};

}  // namespace nimbet::ports
