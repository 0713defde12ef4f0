/*
 * Checks key derivation and sealing against published vectors, then the round trip and the inputs
 * that must not open. A secret goes through derive_credential_key to become a key, seal turns a
 * token into nonce, ciphertext and tag in one byte string, and open_sealed reverses that or gives
 * nullopt. The fixed vectors need seal_with_nonce, since seal picks its own nonce.
 */
#include "seams/seal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbet::seams {
namespace {

// Takes two digits at a time, so an odd last digit is dropped: "abc" gives the single byte 0xab.
std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

std::vector<std::uint8_t> to_vector(const SecretBytes& b) { return {b.data(), b.data() + b.size()}; }

SecretBytes key_of(std::string_view secret) {
  auto bytes = std::vector<std::uint8_t>(secret.begin(), secret.end());
  return *derive_credential_key(bytes, "credentials");
}

TEST(Seal, HkdfMatchesRfc5869CaseOne) {
  // The arguments are salt, input key and info, in that order. 42 bytes is more than one 32-byte
  // SHA-256 block, so a second expand round is needed and is cut to 10 bytes.
  auto okm =
      hkdf_sha256(hex("000102030405060708090a0b0c"), hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                  hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(to_vector(*okm), hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                                 "34007208d5b887185865"));
}

TEST(Seal, AesGcmMatchesThePublishedTestCaseFifteen) {
  SecretBytes key(hex("fef312da011a298e5a9f32d53636861ad4669669c93304e5672b857861f61647"));
  auto nonce = hex("cafebabefacedbaddecaf888");
  auto plain =
      hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
  auto sealed = seal_with_nonce(key, nonce, plain);
  ASSERT_TRUE(sealed);
  // 12 bytes of nonce, 64 of ciphertext and 16 of tag make 92 in all.
  EXPECT_EQ(*sealed, hex("cafebabefacedbaddecaf888"
                         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
                         "b094dac5d93471bdec1a502270e3cc6c"));
}

TEST(Seal, DerivedKeyDependsOnSecretAndContext) {
  std::vector<std::uint8_t> secret(64, 7);
  auto a = derive_credential_key(secret, "credentials");
  auto b = derive_credential_key(secret, "credentials");
  auto other_context = derive_credential_key(secret, "device-id");
  secret[0] = 8;
  auto other_secret = derive_credential_key(secret, "credentials");
  ASSERT_TRUE(a && b && other_context && other_secret);
  EXPECT_EQ(a->size(), kKeySize);
  EXPECT_EQ(to_vector(*a), to_vector(*b));
  EXPECT_NE(to_vector(*a), to_vector(*other_context));
  EXPECT_NE(to_vector(*a), to_vector(*other_secret));
}

TEST(Seal, RoundTripAndEveryWayOfNotOpening) {
  auto key = key_of("the application secret of this run");
  auto sealed = seal(key, "bearer-token");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), kSealedOverhead + 12);
  EXPECT_EQ(open_sealed(key, *sealed), "bearer-token");

  EXPECT_EQ(open_sealed(key_of("another secret"), *sealed), std::nullopt);
  auto flipped_tag = *sealed;
  flipped_tag.back() ^= 0x01;
  EXPECT_EQ(open_sealed(key, flipped_tag), std::nullopt);
  auto flipped_text = *sealed;
  // The first ciphertext byte lies right after the nonce.
  flipped_text[kNonceSize] ^= 0x80;
  EXPECT_EQ(open_sealed(key, flipped_text), std::nullopt);
  // One byte less than the 12-byte nonce and the 16-byte tag together.
  std::vector<std::uint8_t> short_file(27, 0);
  EXPECT_EQ(open_sealed(key, short_file), std::nullopt);
  EXPECT_EQ(open_sealed(key, {}), std::nullopt);
}

TEST(Seal, EmptyTokenIsTwentyEightBytesAndOpensEmpty) {
  auto key = key_of("secret");
  auto sealed = seal(key, "");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 28u);
  EXPECT_EQ(open_sealed(key, *sealed), "");
}

TEST(Seal, FreshNonceEverySealAndNonUtf8PlaintextDoesNotOpen) {
  auto key = key_of("secret");
  auto a = seal(key, "tok");
  auto b = seal(key, "tok");
  ASSERT_TRUE(a && b);
  // Equal tokens under one key seal differently because the nonce differs.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(open_sealed(key, *a), "tok");
  EXPECT_EQ(open_sealed(key, *b), "tok");

  // 0xe9 starts a three-byte UTF-8 sequence, but '!' is no continuation byte. The tag is right
  // here, so the nullopt comes from the text and not from a failed decryption.
  std::vector<std::uint8_t> nonce(kNonceSize, 1), latin1 = {'c', 0xe9, '!'};
  auto sealed = seal_with_nonce(key, nonce, latin1);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(open_sealed(key, *sealed), std::nullopt);
}

}  // namespace
}  // namespace nimbet::seams
