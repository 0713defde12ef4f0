// Sync pages, notifications and the history-action answers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "api/read.hpp"
#include "read_support.hpp"

namespace nimbet::api {
namespace {

using testing::expect_outcomes;
using testing::read_ok;

// A valid notification with the optional members left out. The tests below embed it in pages and
// swap its priority for a bad one.
constexpr std::string_view kNote =
    R"({"application":"ci","date":"2024-05-01T12:00:00+02:00","event":"deploy","id":42,"priority":"high"})";

// Wraps ops in a complete page. Since extra lands between ops and reset, a non-empty one must end
// with its own comma. The text before the first op is 70 bytes long, so that op starts at column
// 71: {"entity":"x","id":1} is 21 bytes, and its missing op is reported at the closing brace,
// column 91.
std::string page_with(std::string_view ops, std::string_view extra = "") {
  return R"({"cursor":"c1","next_pull":{"delay_ms":0,"when":"immediately"},"ops":[)" + std::string(ops) +
         "]," + std::string(extra) + R"("reset":false})";
}

TEST(SyncResponseReading, PagesReadWithTheirOpsInOrder) {
  // The unknown members x and ignored are put in to show that they are skipped at both levels,
  // even when they hold nested values.
  const std::string body =
      page_with(std::string(R"({"entity":"notification","id":42,"op":"upsert","notification":)") +
                    std::string(kNote) + R"(,"x":1},{"entity":"notification","id":3,"op":"delete"})",
                R"("notification":{"min_id":2,"read_watermark":40,"ignored":[{}]},)");
  const auto page = read_ok<SyncResponse>(body);
  EXPECT_EQ(page.cursor, "c1");
  EXPECT_EQ(page.next_pull, (NextPull{0, NextPullWhen::immediately}));
  // Must stop the test on a mismatch, because the lines below index into ops.
  ASSERT_EQ(page.ops.size(), 2u);
  EXPECT_EQ(page.ops[0].op, "upsert");
  ASSERT_TRUE(page.ops[0].notification.has_value());
  EXPECT_EQ(page.ops[0].notification->id, 42);
  EXPECT_EQ(page.ops[0].notification->date.seconds, 1714557600);  // +02:00 taken to UTC
  // A delete carries no notification, so the third member is an empty optional.
  EXPECT_EQ(page.ops[1], (SyncOp{"notification", 3, std::nullopt, "delete"}));
  // The first member was not in the body and stays empty; 2 and 40 are min_id and read_watermark.
  EXPECT_EQ(page.notification, (SyncNotificationMeta{std::nullopt, 2, 40}));
  EXPECT_FALSE(page.reset);
}

TEST(SyncResponseReading, EdgeCases) {
  // By position the order is cursor, next_pull, notification, ops, reset, and a nested record may
  // be an array too. The array with two elements is reported as length 3: the optional
  // notification may be absent, so the first required element found lacking is ops, at index 3.
  // The op text is not checked against a list, which is why UPSERT reads, but a notification
  // inside an op is checked in full whatever the entity.
  expect_outcomes<SyncResponse>({
      {page_with(""), "ok"},
      {page_with("", R"("notification":null,)"), "ok"},
      {R"({"cursor":"c","ops":[],"reset":true})", "missing field `next_pull` at line 1 column 36"},
      {R"({"next_pull":{"delay_ms":0,"when":"routinely"},"reset":true})",
       "missing field `cursor` at line 1 column 60"},
      {R"({"cursor":"c","next_pull":{"delay_ms":0,"when":"routinely"}})",
       "missing field `ops` at line 1 column 60"},
      {R"({"cursor":"c","next_pull":{"delay_ms":0},"ops":[],"reset":true})",
       "missing field `when` at line 1 column 40"},
      {R"(["c",{"delay_ms":0,"when":"routinely"},null,[],true])", "ok"},
      {R"(["c",[0,"routinely"],null,[],true])", "ok"},
      {R"(["c",[0,"routinely"]])",
       "invalid length 3, expected struct SyncResponse with 5 elements at line 1 column 21"},
      // Ops that the store will skip still read.
      {page_with(R"({"entity":"notification","id":1,"op":"upsert"})"), "ok"},
      {page_with(R"({"entity":"notification","id":1,"op":"UPSERT"})"), "ok"},
      {page_with(R"({"entity":"tag","id":1,"op":"upsert"})"), "ok"},
      {page_with(R"({"entity":"x","id":1})"), "missing field `op` at line 1 column 91"},
      {page_with(R"({"id":1,"op":"delete"})"), "missing field `entity` at line 1 column 92"},
      {page_with(R"({"entity":"x","op":"delete"})"), "missing field `id` at line 1 column 98"},
      // One malformed op fails the whole page.
      {page_with(R"({"entity":"tag","id":1,"op":"upsert","notification":{"id":1}})"),
       "missing field `application` at line 1 column 130"},
      {page_with(R"({"entity":"n","id":1,"op":"u","notification":)" +
                 std::string(kNote).replace(std::string(kNote).find("\"high\""), 6, "\"urgent\"") + "}"),
       "unknown variant `urgent`, expected one of `very_low`, `moderate`, `normal`, `high`, `emergency` at "
       "line 1 "
       "column 207"},
      {R"({"cursor":"c","next_pull":{"delay_ms":0,"when":"routinely"},"ops":null,"reset":true})",
       "invalid type: null, expected a sequence at line 1 column 67"},
      {R"({"cursor":"c","next_pull":{"delay_ms":0,"when":"routinely"},"ops":{},"reset":true})",
       "invalid type: map, expected a sequence at line 1 column 67"},
      {R"({"cursor":"c","next_pull":null,"ops":[],"reset":true})",
       "invalid type: null, expected struct NextPull at line 1 column 27"},
  });
}

TEST(NotificationReading, EdgeCases) {
  const auto n = read_ok<Notification>(kNote);
  EXPECT_EQ(n.application, "ci");
  EXPECT_EQ(n.event, "deploy");
  EXPECT_FALSE(n.description || n.source_id || n.url);
  const std::string prefix = R"({"application":"a","event":"e","id":1,"priority":"low","date":)";
  // Null and missing are alike for the optional members. A date error is reported where the value
  // starts, column 27, not at the byte inside the text that broke the format; the first failing
  // date has no offset and so ends too early.
  expect_outcomes<Notification>({
      {R"({"application":"a","date":"2024-01-01T00:00:00Z","event":"e","id":1,"priority":"normal","description":null,"url":null,"source_id":null})",
       "ok"},
      {R"({"application":"a","date":"2024-01-01T00:00:00","event":"e","id":1,"priority":"normal"})",
       "premature end of input at line 1 column 27"},
      {R"({"application":"a","date":1704067200,"event":"e","id":1,"priority":"normal"})",
       "invalid type: integer `1704067200`, expected an RFC 3339 formatted date and time string at line 1 "
       "column 27"},
      {R"({"date":"2024-01-01T00:00:00Z","event":"e","id":1})",
       "missing field `application` at line 1 column 50"},
      {R"({"application":"a","date":"2024-01-01T00:00:00Z","event":"e","id":1})",
       "missing field `priority` at line 1 column 68"},
  });
}

// The texts of a page's notifications are held in one block that every copy keeps alive, apart from
// the body they were read from.
TEST(NotificationReading, TextsOutliveTheBodyAndThePage) {
  // Declared outside the block so that it outlives both the page and the body.
  std::optional<Notification> kept;
  {
    // The first description has escapes, so its decoded text differs from the bytes in the body.
    // The second notification is an array that leaves out its last element, the optional url.
    auto body = std::make_unique<std::string>(page_with(
        R"({"entity":"notification","id":1,"op":"upsert","notification":{"application":"ci",)"
        R"("date":"2024-05-01T10:00:00Z","description":"a \"quoted\" line\nand a second one \u00e9",)"
        R"("event":"Pipeline 1 succeeded on runner eu-west","id":1,"priority":"high",)"
        R"("url":"https://ci.example.com/pipelines/1/report?tab=summary"}},)"
        R"({"entity":"notification","id":2,"op":"upsert","notification":)"
        R"(["billing","2024-05-01T11:00:00Z",null,"Invoice ready",2,"normal",7]})"));
    auto page = read_ok<SyncResponse>(*body);
    ASSERT_EQ(page.ops.size(), 2u);
    ASSERT_TRUE(page.ops[0].notification && page.ops[1].notification);
    EXPECT_NE(page.ops[0].notification->texts.bytes, nullptr);
    // Equal pointers show that the two notifications share one block instead of holding one each.
    EXPECT_EQ(page.ops[0].notification->texts.bytes.get(), page.ops[1].notification->texts.bytes.get());
    // The copy takes a share in the text block, which keeps it alive once the page is gone.
    kept = page.ops[0].notification;
    // Overwriting before freeing makes a text that still pointed into the body show up as a run of
    // x, where freed memory might happen to look intact.
    body->assign(body->size(), 'x');
    body.reset();
  }
  EXPECT_EQ(kept->application, "ci");
  EXPECT_EQ(kept->description, "a \"quoted\" line\nand a second one \u00e9");
  EXPECT_EQ(kept->event, "Pipeline 1 succeeded on runner eu-west");
  EXPECT_EQ(kept->url, "https://ci.example.com/pipelines/1/report?tab=summary");
  // The page and its notifications have released their shares, so the kept copy is the only owner
  // left.
  EXPECT_EQ(kept->texts.bytes.use_count(), 1);
}

// In the object form a missing watermark and a null one both read as absent. The array form still
// needs its one element, so an empty array fails with length 0. Digits in a string are not
// converted to a number.
TEST(HistoryResults, WatermarksAreNullable) {
  EXPECT_EQ(read_ok<MarkReadResult>("{}").read_watermark, std::nullopt);
  EXPECT_EQ(read_ok<MarkReadResult>(R"({"read_watermark":null})").read_watermark, std::nullopt);
  EXPECT_EQ(read_ok<MarkReadResult>(R"({"read_watermark":17})").read_watermark, 17);
  EXPECT_EQ(read_ok<DeleteAllResult>("{}").delete_watermark, std::nullopt);
  EXPECT_EQ(read_ok<DeleteAllResult>("[9]").delete_watermark, 9);
  expect_outcomes<DeleteAllResult>({
      {"[]", "invalid length 0, expected struct DeleteAllResult with 1 element at line 1 column 2"},
      {R"({"delete_watermark":"9"})", "invalid type: string \"9\", expected i64 at line 1 column 21"},
      {"", "EOF while parsing a value at line 1 column 0"},
  });
}

}  // namespace
}  // namespace nimbet::api
