// Sealing of the stored bearer token: the key derived from the application secret (HKDF-SHA256)
// and the sealed file content, nonce (12) + AES-256-GCM ciphertext + tag (16), without associated
// data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seams/secret_bytes.hpp"

namespace nimbet::seams {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;
// The shortest sealed file: an empty token.
inline constexpr std::size_t kSealedOverhead = kNonceSize + kTagSize;

// The fixed salt of every key derivation of this program.
inline constexpr std::string_view kSealSalt = "com.nimbetapp.Nimbet.bearer.v1";
static_assert(kSealSalt.size() == 30);

// HKDF-SHA256 (RFC 5869) of `length` bytes; nullopt when the library fails.
std::optional<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                                       std::span<const std::uint8_t> info, std::size_t length);

// The sealing key for the file named `context` ("credentials"), from the application secret.
std::optional<SecretBytes> derive_credential_key(std::span<const std::uint8_t> secret,
                                                 std::string_view context);

// nonce + ciphertext + tag of `plaintext` under `key` (32 bytes) with the given 12-byte nonce.
std::optional<std::vector<std::uint8_t>> seal_with_nonce(const SecretBytes& key,
                                                         std::span<const std::uint8_t> nonce,
                                                         std::span<const std::uint8_t> plaintext);
// The same with a fresh nonce from the operating system's random source.
std::optional<std::vector<std::uint8_t>> seal(const SecretBytes& key, std::string_view token);

// The token sealed in `content`, or nullopt when it does not open: too short, another key, damaged
// data, a wrong tag, or a plaintext that is not UTF-8.
std::optional<std::string> open_sealed(const SecretBytes& key, std::span<const std::uint8_t> content);

}  // namespace nimbet::seams
