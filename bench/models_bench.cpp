// Reads a realistic sync page with the SyncResponse reader and, as the baseline, walks the same
// bytes with simdjson On-Demand touching every value; prints both rates and their ratio.
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <format>
#include <string>
#include <vector>

#include "api/read.hpp"

namespace {

namespace od = simdjson::ondemand;
using Clock = std::chrono::steady_clock;

// Builds one sync page as compact JSON: a fixed head, then the upserts separated by commas, then
// the tail that closes the array. Nothing in it is random, so equal counts give identical bytes
// from run to run. Ids start at 2000, above the read watermark of 1850 in the head.
std::string build_page(int upserts) {
  static constexpr const char* kApps[] = {"ci", "billing", "monitoring", "deploy-bot", "calendar"};
  static constexpr const char* kPriorities[] = {"very_low", "moderate", "normal", "high", "emergency"};
  std::string page =
      R"({"cursor":"g2wAAAACaANkAAZzZXJ2ZXJhAWEAaANkAAZzZXJ2ZXJhAmIAAYagag","next_pull":{"delay_ms":0,)"
      R"("when":"immediately"},"notification":{"delete_watermark":1200,"min_id":1000,)"
      R"("read_watermark":1850},"ops":[)";
  for (int i = 0; i < upserts; ++i) {
    const std::int64_t id = 2000 + i;
    if (i > 0) page += ',';
    // The fields cycle on different moduli, so that neighbouring entries differ. For i = 31 the id
    // is 2031, the application "billing", the priority "moderate" and the date
    // 2024-05-04T07:31:37.038347Z. Doubled braces give single ones after formatting, and the raw
    // literal keeps \" as a JSON escape, which leaves each description with escapes to decode.
    page += std::format(
        R"({{"entity":"notification","id":{0},"notification":{{"application":"{1}","date":"2024-05-{2:02}T{3:02}:{4:02}:{5:02}.{6:06}Z",)"
        R"("description":"Build #{0} of branch release/2.{7} finished on runner eu-west-{8}: 1,284 tests passed, 3 skipped, )"
        R"(artefacts uploaded to the \"nightly\" channel; see the linked report for the coverage summary and timings.",)"
        R"("event":"Pipeline {0} succeeded","id":{0},"priority":"{9}","source_id":{10},)"
        R"("url":"https://ci.example.com/pipelines/{0}/report?tab=summary&ref=release%2F2.{7}"}},"op":"upsert"}})",
        id, kApps[i % 5], 1 + i % 28, i % 24, i % 60, (i * 7) % 60, i * 1237 % 1000000, i % 13, i % 4,
        kPriorities[i % 5], 900000 + i);
  }
  page += R"(],"reset":false})";
  return page;
}

// The baseline: every value of the document visited once, strings unescaped, numbers parsed.
std::uint64_t walk_value(od::value& v) {
  // On-Demand parses as it goes and reads the document forward once, so each value is consumed
  // here, in document order. A failed read makes this level return 0 and drops its partial sum,
  // while the caller carries on with its own.
  od::json_type t;
  if (v.type().get(t)) return 0;
  std::uint64_t sum = 0;
  switch (t) {
    case od::json_type::object: {
      od::object o;
      if (v.get_object().get(o)) return 0;
      for (auto field : o) {
        std::string_view key;
        // Unescaping the key, rather than comparing its raw bytes, keeps key decoding part of the
        // baseline's work. The key has to be read before the field's value.
        if (field.unescaped_key().get(key)) return 0;
        sum += key.size();
        od::value inner;
        if (field.value().get(inner)) return 0;
        sum += walk_value(inner);
      }
      break;
    }
    case od::json_type::array: {
      od::array a;
      if (v.get_array().get(a)) return 0;
      for (auto element : a) {
        od::value inner;
        if (element.get(inner)) return 0;
        sum += walk_value(inner);
      }
      break;
    }
    case od::json_type::string: {
      std::string_view s;
      if (!v.get_string().get(s)) sum += s.size();
      break;
    }
    case od::json_type::number: {
      double d;
      std::int64_t i;
      // Fractions and exponents go through the double parser, integers through the int64 one. If
      // the double read fails, the condition is false and the integer read is tried as well.
      if (!v.is_integer().value_unsafe() ? !v.get_double().get(d) : false)
        sum += static_cast<std::uint64_t>(d);
      else if (!v.get_int64().get(i))
        sum += static_cast<std::uint64_t>(i);
      break;
    }
    case od::json_type::boolean: {
      bool b;
      if (!v.get_bool().get(b)) sum += b;
      break;
    }
    default:
      break;
  }
  return sum;
}

// The parser comes from the caller so that its buffers are reused from walk to walk and their
// allocation is not measured each time. The document only refers to the body, which must stay
// unchanged during the walk. Passing the capacity lets simdjson check that enough padding follows
// the text.
std::uint64_t raw_walk(od::parser& parser, const std::string& body) {
  od::document doc;
  if (parser.iterate(simdjson::padded_string_view(body.data(), body.size(), body.capacity())).get(doc))
    return 0;
  od::value root;
  if (doc.get_value().get(root)) return 0;
  return walk_value(root);
}

// Runs the callable in batches of ten until the span has passed, so that clock reads weigh little
// against the work. At least one batch runs. The last batch may overshoot, so the division uses
// the time really spent: 500 pages in 50.4 ms give about 9,921 pages/s.
template <class F>
double pages_per_second(F&& once, std::chrono::milliseconds span) {
  int pages = 0;
  auto start = Clock::now();
  auto deadline = start + span;
  Clock::time_point now;
  do {
    for (int i = 0; i < 10; ++i) once();
    pages += 10;
    now = Clock::now();
  } while (now < deadline);
  return pages / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string body = build_page(300);
  // Both readers may load bytes past the end of the text, so the spare capacity must be there
  // before either runs. Later growth of the string could move it or use up that room.
  body.reserve(body.size() + nimbet::api::read_padding);

  // A reader that failed early would look very fast, so the page must read in full, with its 300
  // operations, before anything is timed.
  auto check = nimbet::api::read_json<nimbet::api::SyncResponse>(body);
  if (!check || check->ops.size() != 300) {
    std::printf("models: the page did not read: %s\n",
                check ? "wrong op count" : check.error().message.c_str());
    return 1;
  }

  od::parser parser;
  // Both sides add their results here and the sum is printed at the end, which keeps the optimiser
  // from dropping the measured work.
  std::uint64_t sink = 0;
  auto ours = [&] {
    auto page = nimbet::api::read_json<nimbet::api::SyncResponse>(body);
    sink += page ? page->ops.size() : 0;
  };
  auto raw = [&] { sink += raw_walk(parser, body); };

  // "bench-models ours" or "bench-models raw" runs one side alone for three seconds, for a profiler.
  if (argc > 1) {
    const std::string side = argv[1];
    if (side != "ours" && side != "raw") {
      std::printf("usage: bench-models [ours|raw]\n");
      return 2;
    }
    const double rate = side == "ours" ? pages_per_second(ours, std::chrono::seconds(3))
                                       : pages_per_second(raw, std::chrono::seconds(3));
    std::printf("models: %s alone %.0f pages/s (sink %llu)\n", side.c_str(), rate,
                static_cast<unsigned long long>(sink % 10));
    return 0;
  }

  // Alternate short rounds of the two so that both see the same machine load; the ratio is the median
  // of the rounds' ratios, the rates the best rounds.
  for (int i = 0; i < 50; ++i) {
    // Fifty untimed passes of each side warm the caches and let the parser grow its buffers before
    // the first round counts.
    ours();
    raw();
  }
  constexpr int kRounds = 41;
  std::vector<double> ratios;
  double best_ours = 0;
  double best_raw = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Short rounds, each side going first in every other one, so that a change of load between the
    // two halves of a round favours neither side.
    constexpr auto kSpan = std::chrono::milliseconds(50);
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = pages_per_second(ours, kSpan);
      b = pages_per_second(raw, kSpan);
    } else {
      b = pages_per_second(raw, kSpan);
      a = pages_per_second(ours, kSpan);
    }
    best_ours = std::max(best_ours, a);
    best_raw = std::max(best_raw, b);
    // Ours over raw, from the same round: 0.5 means the typed reader handles half as many pages
    // per second as the plain walk.
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  // With 41 sorted rounds the median is index 20, and the quartiles printed below are indexes 10
  // and 30.
  const double ratio = ratios[kRounds / 2];
  // Decimal megabytes per page, so multiplying by pages per second gives MB/s.
  const double mb = static_cast<double>(body.size()) / 1e6;
  std::printf("models: page of 300 upserts, %zu bytes (sink %llu)\n", body.size(),
              static_cast<unsigned long long>(sink % 10));
  std::printf("models: SyncResponse reader    %9.0f pages/s  %7.1f MB/s\n", best_ours, best_ours * mb);
  std::printf("models: raw On-Demand walk     %9.0f pages/s  %7.1f MB/s\n", best_raw, best_raw * mb);
  std::printf("models: ratio %.2f (goal 0.5), median of %d rounds; quartiles %.2f to %.2f\n", ratio, kRounds,
              ratios[kRounds / 4], ratios[3 * kRounds / 4]);
  return 0;
}
