// Applies the shared TLS recipe to libcurl handles.
#include "curl_tls.hpp"

#include <openssl/ssl.h>

namespace nimbet::transport {
namespace {

// Puts the shared TLS settings on a libcurl handle in two stages: options set up front, then the
// TlsConfig applied to OpenSSL's context when libcurl calls back during connection setup, where a
// failure ends the transfer.
CURLcode on_ssl_context(CURL*, void* ctx, void* user) {
  return static_cast<const TlsConfig*>(user)->apply(static_cast<SSL_CTX*>(ctx), nullptr)
             ? CURLE_OK
             : CURLE_SSL_CERTPROBLEM;
}

}  // namespace

CURLcode apply_curl_tls(CURL* easy, const TlsConfig& tls) {
  CURLcode rc = CURLE_OK;
  // curl_easy_setopt is variadic, so each value must already have the type libcurl reads, such as
  // 1L rather than 1.
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, opt, value);
  };
  // Minimum and maximum occupy separate bits of one long, hence the OR.
  constexpr long versions = CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3;
  set(CURLOPT_SSLVERSION, versions);
  set(CURLOPT_PROXY_SSLVERSION, versions);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
  set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(&tls)));
  return rc;
}

}  // namespace nimbet::transport
