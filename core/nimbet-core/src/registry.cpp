#include "registry.hpp"

namespace nimbet {

Subscription::~Subscription() {
  // Keep the owner alive while its registry is touched; a departed owner took its registry with it.
  if (std::shared_ptr<const void> owner = owner_.lock()) {
    if (unregister_) unregister_(id_);
  }
}

}  // namespace nimbet
