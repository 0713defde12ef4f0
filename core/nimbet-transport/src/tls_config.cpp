// The TLS client recipe: the trust anchors of the system store and the settings applied to every
// context.
#include "tls_config.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace nimbet::transport {

namespace {

std::string openssl_error_text(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Adds every parsable certificate of a PEM text whose block was not met before (the system bundle
// and the system folder hold the same certificates); returns how many were added.
std::size_t add_pem_certificates(X509_STORE* store, std::string_view text,
                                 std::unordered_set<std::string>& blocks_seen) {
  std::size_t added = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t begin = text.find("-----BEGIN ", pos);
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find("-----END ", begin);
    if (end == std::string_view::npos) break;
    std::size_t eol = text.find('\n', end);
    std::size_t stop = eol == std::string_view::npos ? text.size() : eol + 1;
    std::string_view block = text.substr(begin, stop - begin);
    pos = stop;
    if (!blocks_seen.emplace(block).second) continue;
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (!bio) continue;
    if (X509* cert = PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr)) {
      if (X509_STORE_add_cert(store, cert) == 1) ++added;
      X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
  }
  return added;
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string(fallback ? fallback : "");
}

}  // namespace

std::expected<TlsConfig, std::string> tls_client_config() {
  // The run time is never shut down, so OpenSSL must not tear itself down at exit under its feet.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  ERR_clear_error();

  std::string file = env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  std::string dirs = env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());

  // Reading the anchors is the costly part, and every transport of the process asks for them at
  // start: the last configuration built is handed out again while the same file and folders are
  // named.
  struct Built {
    std::string file, dirs;
    TlsConfig config;
  };
  static std::mutex built_mutex;
  static std::optional<Built> built;
  std::lock_guard lock(built_mutex);
  if (built && built->file == file && built->dirs == dirs) return built->config;

  // The default provider must serve TLS 1.2 and 1.3.
  {
    SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
    if (!probe) return std::unexpected(openssl_error_text("could not create a TLS context"));
    bool ok = SSL_CTX_set_min_proto_version(probe, TLS1_2_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(probe, TLS1_3_VERSION) == 1;
    SSL_CTX_free(probe);
    if (!ok) return std::unexpected(openssl_error_text("TLS 1.2 and 1.3 are not available"));
  }

  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return std::unexpected(openssl_error_text("could not create a certificate store"));

  std::size_t anchors = 0;
  std::set<std::filesystem::path> seen;
  std::unordered_set<std::string> blocks_seen;
  auto load = [&](const std::filesystem::path& p) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(p, ec);
    if (ec || !std::filesystem::is_regular_file(canonical, ec) || !seen.insert(canonical).second) return;
    if (auto text = read_file(canonical)) anchors += add_pem_certificates(store.get(), *text, blocks_seen);
  };
  if (!file.empty()) load(file);
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::error_code ec;
      std::vector<std::filesystem::path> entries;
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
      }
      std::sort(entries.begin(), entries.end());
      for (const auto& e : entries) load(e);
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (anchors == 0) {
    return std::unexpected(std::format(
        "no CA certificates were loaded from the system (file \"{}\", folders \"{}\")", file, dirs));
  }
  TlsConfig config;
  config.store_ = std::move(store);
  config.anchors_ = anchors;
  built = Built{.file = std::move(file), .dirs = std::move(dirs), .config = config};
  return config;
}

bool TlsConfig::apply(SSL_CTX* ctx, std::string* error) const {
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    if (error) *error = openssl_error_text("TLS 1.2 and 1.3 are not available");
    return false;
  }
  SSL_CTX_set1_cert_store(ctx, store_.get());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return true;
}

}  // namespace nimbet::transport
