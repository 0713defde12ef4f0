/*
 * Pins the mapping between enumeration values and their wire texts, with no JSON reader involved.
 * to_wire and fmt go from value to text, from_wire goes back and yields an empty optional unless
 * the text matches exactly, and unknown_variant_message words the error for a text that matched
 * nothing. The numeric checks catch a variant added or removed ahead of the one tested.
 */
#include <gtest/gtest.h>

#include "api/enums.hpp"

namespace nimbet::api {
namespace {

TEST(Enumerations, WireTextsFollowOrdinals) {
  EXPECT_EQ(to_wire(Priority::very_low), "very_low");
  EXPECT_EQ(to_wire(Priority::emergency), "emergency");
  EXPECT_EQ(fmt(Priority::high), "high");
  EXPECT_EQ(fmt(ProblemCode::unsupported_media_type), "unsupported_media_type");
  // Nine codes come before this one, access_denied (0) to invalid_idempotency_key (8).
  EXPECT_EQ(static_cast<int>(ProblemCode::invalid_parameters), 9);
  EXPECT_EQ(to_wire(Sound::bleep), "bleep");
  EXPECT_EQ(static_cast<int>(Sound::chime), 7);
  EXPECT_EQ(to_wire(DestinationType::jsm_ops), "jsm_ops");
  EXPECT_EQ(static_cast<int>(DestinationType::rocketchat), 17);
  EXPECT_EQ(to_wire(TokenType::Bearer), "Bearer");
  EXPECT_EQ(from_wire<Priority>("normal"), Priority::normal);
  EXPECT_EQ(from_wire<Priority>("Normal"), std::nullopt);
  EXPECT_EQ(from_wire<Priority>(" normal"), std::nullopt);
  // This is a real match, not a fallback: unknown is itself a destination type.
  EXPECT_EQ(from_wire<DestinationType>("unknown"), DestinationType::unknown);
  EXPECT_EQ(from_wire<TokenType>("bearer"), std::nullopt);
}

// The wording depends on the number of variants: one is named alone, two are joined by "or", and
// more follow "one of".
TEST(Enumerations, UnknownVariantTextListsWireTextsInOrder) {
  EXPECT_EQ(unknown_variant_message<Priority>("HIGH"),
            "unknown variant `HIGH`, expected one of `very_low`, `moderate`, `normal`, `high`, `emergency`");
  EXPECT_EQ(unknown_variant_message<TokenType>("bearer"), "unknown variant `bearer`, expected `Bearer`");
  EXPECT_EQ(unknown_variant_message<MacVariant>("x"), "unknown variant `x`, expected `app_store` or `developer_id`");
  EXPECT_EQ(unknown_variant_message<NextPullWhen>("later"),
            "unknown variant `later`, expected one of `immediately`, `withheld`, `routinely`");
}

TEST(Enumerations, AppTypeMapsOntoPlatformAndVariant) {
  EXPECT_EQ(device_platform(AppType::linux), DevicePlatform::linux);
  // Only the Mac app types carry a variant, so Linux gives an empty optional.
  EXPECT_EQ(mac_variant(AppType::linux), std::nullopt);
  EXPECT_EQ(device_platform(AppType::mac_developer_id), DevicePlatform::mac);
  EXPECT_EQ(mac_variant(AppType::mac_app_store), MacVariant::app_store);
}

}  // namespace
}  // namespace nimbet::api
