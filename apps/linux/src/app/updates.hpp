// The update check of AppImage builds: the release manifest on the download host, fetched once a day
// through the core's HTTP transport, and the newer version it offers to the window.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "task/task.hpp"
#include "transport.hpp"

namespace nimbet::app {

// The manifest: its version and the architectures that have an AppImage.
struct Release {
  std::string version;
  std::vector<std::string> appimage;  // architecture keys in manifest order

  // The manifest of a response body, or nothing when it does not decode.
  static std::optional<Release> from_json(std::string_view body);
  bool has_appimage(std::string_view arch) const;
};

// A manifest body longer than this is refused.
inline constexpr std::size_t kManifestMaxBytes = 64 * 1024;

class UpdateChecker {
 public:
  // Receives the offered version after every check, or nothing when none is offered.
  using Offer = std::function<void(std::optional<std::string>)>;

  // The checker of this build: only for AppImage runs; null otherwise.
  static std::shared_ptr<UpdateChecker> create(std::shared_ptr<HttpTransport> transport, bool appimage);

  UpdateChecker(std::shared_ptr<HttpTransport> transport, std::string manifest_url,
                std::string current_version, std::string arch);

  // One check: fetches the manifest (conditionally once an entity tag is known), keeps what decoded,
  // and hands the offer to `offer`. Runs on the main context; never fails.
  Task<void> check(Offer offer);

  // The release's version when it has an AppImage for `arch` and is newer than `current`.
  static std::optional<std::string> newer_release(std::string_view current, std::string_view arch,
                                                  const Release& release);

  std::optional<std::string> etag() const;

 private:
  std::shared_ptr<HttpTransport> transport_;
  std::string manifest_url_;
  std::string current_version_;
  std::string arch_;
  mutable std::mutex mutex_;
  std::optional<std::string> etag_;
  std::optional<Release> release_;
};

}  // namespace nimbet::app
