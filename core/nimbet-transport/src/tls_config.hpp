// The one TLS client recipe of the transport (OpenSSL): TLS 1.3 and 1.2 only, the library's default
// provider, cipher suites and groups, server certificates verified against the CA certificates of
// the system store, no client certificate.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

struct ssl_ctx_st;
struct x509_store_st;

namespace nimbet::transport {

class TlsConfig {
 public:
  // Applies the recipe to a context: protocol versions, trust anchors and peer verification. The
  // host name is checked per connection by the client that opens it. False with the library's text.
  bool apply(ssl_ctx_st* ctx, std::string* error) const;
  // Number of distinct CA certificates loaded.
  std::size_t anchors() const { return anchors_; }

 private:
  friend std::expected<TlsConfig, std::string> tls_client_config();
  std::shared_ptr<x509_store_st> store_;
  std::size_t anchors_ = 0;
};

// Builds a configuration. The trust anchors are the CA certificates of the file SSL_CERT_FILE names
// (else the system bundle) and of every file in the folders SSL_CERT_DIR lists (':' between them;
// else the system folder). Certificates that fail to parse are skipped, and one written alike in
// several places is read once; when none at all could be loaded, building fails. A configuration
// once built is handed out again while the same file and folders are named.
std::expected<TlsConfig, std::string> tls_client_config();

}  // namespace nimbet::transport
