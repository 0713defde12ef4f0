// The update check: manifest request, decoding, version comparison and the offer.
#include "app/updates.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <format>
#include <ranges>
#include <utility>

#include "api/json_value.hpp"
#include "build_config.h"

namespace nimbet::app {

namespace {

// Fetches the release manifest and offers its version when it is newer than the running one and
// built for this architecture. check sends the stored ETag, replaces the cached release and tag
// together after a good answer, and then compares whatever release is cached. A mutex guards the
// cached pair and is not held across the request or the offer callback.
void debug(const std::string& text) { g_debug("%s", text.c_str()); }

// Header names are case-insensitive, and the ASCII folding does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

// The dotted components of a version, each an unsigned decimal that fits 64 bits (an optional
// leading "+"); nothing when any component is not.
std::optional<std::vector<std::uint64_t>> components(std::string_view version) {
  std::vector<std::uint64_t> out;
  for (auto part : std::views::split(version, '.')) {
    std::string_view p(part.begin(), part.end());
    if (p.starts_with('+')) p.remove_prefix(1);
    // Checking the digits first rejects signs and suffixes: "1.+2.3" gives 1, 2, 3, while "1.2-rc"
    // and "1..2" give nothing.
    bool digits = std::ranges::all_of(p, [](char c) { return c >= '0' && c <= '9'; });
    if (p.empty() || !digits) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    // Here the part is all digits, so what fails is a number too large for 64 bits.
    if (ec != std::errc{} || end != p.data() + p.size()) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

}  // namespace

// Decodes strictly what it uses and skips members with other names. A repeated or wrongly typed
// version or appimage rejects the whole manifest. A missing appimage is accepted, but such a
// release is then offered to no architecture.
std::optional<Release> Release::from_json(std::string_view body) {
  auto parsed = api::parse_json_value(body, 128);
  if (!parsed) return std::nullopt;
  const auto* members = parsed->if_object();
  if (!members) return std::nullopt;
  Release r;
  bool have_version = false, have_appimage = false;
  for (const auto& [name, value] : *members) {
    if (name == "version") {
      const std::string* v = value.if_string();
      if (!v || have_version) return std::nullopt;
      r.version = *v;
      have_version = true;
    } else if (name == "appimage") {
      const auto* arches = value.if_object();
      if (!arches || have_appimage) return std::nullopt;
      have_appimage = true;
      for (const auto& [arch, artifact] : *arches) {
        // An artifact is an object (its members unread) or an empty array.
        const auto* list = artifact.if_array();
        if (!artifact.if_object() && !(list && list->empty())) return std::nullopt;
        // Just the architecture's name is kept, as the offer needs to know only that a build
        // exists.
        r.appimage.push_back(arch);
      }
    }
  }
  if (!have_version) return std::nullopt;
  return r;
}

bool Release::has_appimage(std::string_view arch) const { return std::ranges::contains(appimage, arch); }

std::shared_ptr<UpdateChecker> UpdateChecker::create(std::shared_ptr<HttpTransport> transport,
                                                     bool appimage) {
  // Callers get a null pointer when not running as an AppImage and must test for it.
  if (!appimage) return nullptr;
  return std::make_shared<UpdateChecker>(std::move(transport),
                                         std::format("https://{}/linux/latest.json", NIMBET_DOWNLOAD_HOST),
                                         NIMBET_VERSION, NIMBET_UPDATE_ARCH);
}

UpdateChecker::UpdateChecker(std::shared_ptr<HttpTransport> transport, std::string manifest_url,
                             std::string current_version, std::string arch)
    : transport_(std::move(transport)),
      manifest_url_(std::move(manifest_url)),
      current_version_(std::move(current_version)),
      arch_(std::move(arch)) {}

std::optional<std::string> UpdateChecker::etag() const {
  // Returns a copy, so the lock is free again before the request is awaited.
  std::lock_guard lock(mutex_);
  return etag_;
}

Task<void> UpdateChecker::check(Offer offer) {
  HttpRequest request{.method = HttpMethod::Get, .url = manifest_url_, .headers = {}, .body = std::nullopt};
  // With the tag sent, the server can answer 304 without a body, and the cached release is used
  // again.
  if (auto tag = etag()) request.headers.emplace_back("If-None-Match", std::move(*tag));
  HttpResult result = co_await transport_->execute(std::move(request));
  if (!result) {
    debug(std::format("the release manifest was not reached ({})", to_string(result.error())));
  } else if (result->status == 200) {
    std::optional<Release> release;
    // The size is tested before parsing, so an oversized body is never decoded.
    if (result->body.size() > kManifestMaxBytes) {
      debug(std::format("the release manifest is larger than {} bytes", kManifestMaxBytes));
    } else if (!(release = Release::from_json(result->body))) {
      debug("the release manifest did not decode");
    }
    if (release) {
      std::optional<std::string> tag;
      for (const auto& [name, value] : result->headers) {
        if (ascii_iequals(name, "etag")) {
          tag = value;
          break;
        }
      }
      std::lock_guard lock(mutex_);
      // A 200 answer without an ETag clears the old tag, so the next request is unconditional. A
      // body that does not decode never gets here and leaves both cached values in place.
      etag_ = std::move(tag);
      release_ = std::move(release);
    }
  } else if (result->status != 304) {
    debug(std::format("the release manifest answered {}", result->status));
  }
  std::optional<std::string> offered;
  {
    std::lock_guard lock(mutex_);
    // This runs after failures too, so an update found earlier is still offered when the manifest
    // cannot be reached.
    if (release_) offered = newer_release(current_version_, arch_, *release_);
  }
  // Called without the lock, so the callback may use the checker. It also runs with no value when
  // there is nothing to offer.
  if (offer) offer(std::move(offered));
}

std::optional<std::string> UpdateChecker::newer_release(std::string_view current, std::string_view arch,
                                                        const Release& release) {
  if (!release.has_appimage(arch)) return std::nullopt;
  auto theirs = components(release.version);
  auto ours = components(current);
  if (!theirs || !ours) return std::nullopt;
  std::size_t n = std::max(theirs->size(), ours->size());
  // The shorter version is filled with zeros, so "1.2" equals "1.2.0" and is not offered over it.
  theirs->resize(n, 0);
  ours->resize(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // The first difference decides, compared as numbers: "1.10" is newer than "1.9" because 10 is
    // greater than 9.
    if ((*theirs)[i] != (*ours)[i]) {
      if ((*theirs)[i] > (*ours)[i]) return release.version;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace nimbet::app
