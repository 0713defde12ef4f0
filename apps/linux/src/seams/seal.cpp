// HKDF-SHA256 and AES-256-GCM through OpenSSL 3's EVP interfaces.
#include "seams/seal.hpp"

#include <glib.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace nimbet::seams {
namespace {

// Derives a 32-byte key from a secret, encrypts a token under it into one self-contained buffer,
// and opens such a buffer again. The key from derive_credential_key goes to seal, which draws a
// nonce and leaves the layout to seal_with_nonce, and to open_sealed, which takes the same layout
// apart. The functions share no state: each operation makes its own OpenSSL context, which KdfFree
// releases on every return path. Failures come back as nullopt without a reason.
struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The span borrows the characters, so the text must outlive its use.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The byte counts EVP takes as int.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT32_MAX); }

}  // namespace

std::optional<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                                       std::span<const std::uint8_t> info, std::size_t length) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return std::nullopt;
  std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return std::nullopt;
  char digest[] = "SHA256";
  // OpenSSL reads these buffers without writing them; its parameter type is not const.
  auto octets = [](const char* key, std::span<const std::uint8_t> b) {
    return OSSL_PARAM_construct_octet_string(key, const_cast<std::uint8_t*>(b.data()), b.size());
  };
  // The entries only point at the digest name and the callers' bytes, which must stay alive until
  // the derive call. A length of 0 lets OpenSSL measure the name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_KEY, ikm),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  // The buffer's size tells HKDF how many bytes to produce.
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::nullopt;
  return out;
}

std::optional<SecretBytes> derive_credential_key(std::span<const std::uint8_t> secret,
                                                 std::string_view context) {
  // The context goes in as HKDF info, so one secret gives a different key for each context.
  // Changing salt or context makes content sealed earlier unopenable.
  return hkdf_sha256(bytes_of(kSealSalt), secret, bytes_of(context), kKeySize);
}

// A nonce must not repeat under the same key, or GCM loses its protection.
std::optional<std::vector<std::uint8_t>> seal_with_nonce(const SecretBytes& key,
                                                         std::span<const std::uint8_t> nonce,
                                                         std::span<const std::uint8_t> plaintext) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize || !fits_int(plaintext.size())) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER_CTX, KdfFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.data(), nonce.data(), nullptr) != 1) {
    return std::nullopt;
  }
  // A 5-byte token takes 12 + 5 + 16 = 33 bytes: ciphertext at offset 12, tag at offset 17.
  std::vector<std::uint8_t> out(kNonceSize + plaintext.size() + kTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int written = 0;
  // With an empty plaintext the update is skipped and written stays 0; the final step still yields
  // a tag.
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &written, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + written, &tail) != 1) return std::nullopt;
  if (static_cast<std::size_t>(written + tail) != plaintext.size()) return std::nullopt;
  // The tag exists only once the final step has run.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> seal(const SecretBytes& key, std::string_view token) {
  std::uint8_t nonce[kNonceSize];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
  return seal_with_nonce(key, nonce, bytes_of(token));
}

std::optional<std::string> open_sealed(const SecretBytes& key, std::span<const std::uint8_t> content) {
  // The length check must precede the slicing below, since a span cut beyond its end is undefined.
  if (key.size() != kKeySize || content.size() < kSealedOverhead || !fits_int(content.size())) {
    return std::nullopt;
  }
  auto nonce = content.first(kNonceSize);
  // For 33 bytes this is 33 - 28 = 5 bytes from offset 12; for 28 it is empty.
  auto sealed = content.subspan(kNonceSize, content.size() - kSealedOverhead);
  auto tag = content.last(kTagSize);
  std::unique_ptr<EVP_CIPHER_CTX, KdfFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.data(), nonce.data(), nullptr) != 1) {
    return std::nullopt;
  }
  // Holds plaintext not yet authenticated; an early return wipes it.
  SecretBytes plain(sealed.size());
  int written = 0;
  if (!sealed.empty() && EVP_DecryptUpdate(ctx.get(), plain.data(), &written, sealed.data(),
                                           static_cast<int>(sealed.size())) != 1) {
    return std::nullopt;
  }
  // The tag is only read; OpenSSL's parameter type is not const.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  // The tag is compared here, so a wrong key or altered byte fails at this step, before any text
  // is handed out.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &tail) != 1) return std::nullopt;
  if (static_cast<std::size_t>(written + tail) != sealed.size()) return std::nullopt;
  auto text = reinterpret_cast<const char*>(plain.data());
  // This variant also rejects NUL bytes.
  if (!g_utf8_validate_len(text, plain.size(), nullptr)) return std::nullopt;
  return std::string(text, plain.size());
}

}  // namespace nimbet::seams
