/*
 * Pins down the portal helpers that build tokens, paths and options, read Response parameters, set
 * time limits and word bus errors. Those tests work on plain values and need no bus traffic. The
 * last one subscribes a request on the session bus and drops it, with the scripted portal and the
 * main loop of the test environment.
 */
#include "seams/portal.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "fake_secret_portal.hpp"
#include "seams/secret_key.hpp"

namespace nimbet::seams {
namespace {

using namespace std::chrono_literals;

// The token carries the count from before the increase, so two calls give 0 and 1 and leave the
// counter at 2. The second counter shows that seams do not share numbers.
TEST(Portal, TokensCountFromZeroPerSeam) {
  std::atomic<std::uint64_t> secret{0}, autostart{0};
  EXPECT_EQ(portal::next_token("nimbet_secret", secret), "nimbet_secret_0");
  EXPECT_EQ(portal::next_token("nimbet_secret", secret), "nimbet_secret_1");
  EXPECT_EQ(portal::next_token("nimbet_autostart", autostart), "nimbet_autostart_0");
  EXPECT_EQ(secret.load(), 2u);
}

TEST(Portal, RequestPathFromTheUniqueName) {
  EXPECT_EQ(portal::mangle_sender(":1.42"), "1_42");
  EXPECT_EQ(portal::request_path(":1.42", "nimbet_autostart_0"),
            "/org/freedesktop/portal/desktop/request/1_42/nimbet_autostart_0");
  // Every leading colon is dropped, not just one, and dots become underscores.
  EXPECT_EQ(portal::mangle_sender("::2.7.1"), "2_7_1");
}

TEST(Portal, OptionsPutTheHandleTokenFirst) {
  Variant only = own_variant(portal::token_option("nimbet_secret_3"));
  g_autofree char* a = g_variant_print(only.get(), TRUE);
  // Comparing printed text also checks the order of the entries, which a lookup by key would not.
  EXPECT_STREQ(a, "{'handle_token': <'nimbet_secret_3'>}");
  Variant more = own_variant(portal::options(
      "t", {{"reason", g_variant_new_string("why")}, {"autostart", g_variant_new_boolean(TRUE)}}));
  g_autofree char* b = g_variant_print(more.get(), TRUE);
  EXPECT_STREQ(b, "{'handle_token': <'t'>, 'reason': <'why'>, 'autostart': <true>}");
}

TEST(Portal, ResponseParametersAreReadOrFoundMalformed) {
  // The variant made here is gone when the lambda returns, so the results checked below must stay
  // valid without it.
  auto read = [](GVariant* v) { return portal::response_of(own_variant(v).get()); };
  auto cancelled = read(g_variant_new_parsed("(uint32 1, {'x': <1>})"));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->code, 1u);
  EXPECT_EQ(g_variant_n_children(cancelled->results.get()), 1u);
  // A Response with a code but no dictionary is accepted and gives empty results. A wrong type in
  // either place, or no parameters, is malformed.
  auto bare = read(g_variant_new_parsed("(uint32 0,)"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->code, 0u);
  EXPECT_EQ(g_variant_n_children(bare->results.get()), 0u);
  EXPECT_FALSE(read(g_variant_new_parsed("('odd',)")));
  EXPECT_FALSE(read(g_variant_new_parsed("(uint32 0, 'not a dict')")));
  EXPECT_FALSE(portal::response_of(nullptr));
}

TEST(Portal, TimeLimitsOfEveryRequest) {
  EXPECT_EQ(portal::kCallTimeout, 30000ms);
  EXPECT_EQ(portal::kResponseWait, 300s);
  // The key source must use the shared limit by default, not one of its own.
  EXPECT_EQ(SecretPortalKey().response_wait(), 300s);
}

TEST(Portal, BusErrorTexts) {
  glib::Error e{G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no address"};
  EXPECT_EQ(portal::bus_error(&e), "no session bus (no address)");
  EXPECT_EQ(portal::bus_error(nullptr), "the session bus gave this process no name");
}

// The request is a local that is never awaited, so it is destroyed when the coroutine returns,
// after its path was checked.
Task<bool> drop_unawaited_request() {
  auto bus = co_await portal::session_bus();
  if (!bus) co_return false;
  auto request = PortalRequest::subscribe(*bus, "dropped_0");
  co_return request.has_value() && request->path().ends_with("/dropped_0");
}

TEST(Portal, RequestDroppedUnawaitedSendsNoClose) {
  // The portal is shared by the whole program, so records of earlier tests are cleared first.
  testing::fake_portal().reset();
  EXPECT_TRUE(testing::run_on_main(drop_unawaited_request()));
  // Give a stray Close every chance to arrive.
  bool later = false;
  g_timeout_add(
      200, +[](gpointer f) -> gboolean { return *static_cast<bool*>(f) = true, G_SOURCE_REMOVE; }, &later);
  testing::pump_until([&] { return later; });
  EXPECT_TRUE(testing::fake_portal().closed().empty());
}

}  // namespace
}  // namespace nimbet::seams
