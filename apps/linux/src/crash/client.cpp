// The crash-report client.
#include "crash/client.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <sstream>
#include <system_error>

#include "build_config.h"
#include "crash/handler.hpp"
#include "crash/record.hpp"

namespace nimbet::crash {

namespace {

// Turns error messages and the crash records of earlier runs into events and posts them from jobs
// on a `Sender`. `start` checks the endpoint first, then installs the signal handler, builds the
// client and queues the record upload before a message can be captured. Jobs hold a plain pointer
// to the client, so its destructor flushes and stops the sender while the other members still
// exist. Both kinds of report pass through `before_send` when it is set and go to the same
// envelope address; a record's file stays on disk when its delivery fails.
constexpr std::size_t max_records = 8;                 // kept and sent per start, newest first
constexpr std::uintmax_t max_record_bytes = 8u << 20;  // a larger file is not a record of ours

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // On an error `file_size` returns the largest value of its type, so an unknown size is refused
  // like an oversized one; a file of exactly 8 MiB is still read.
  if (std::filesystem::file_size(path, ec) > max_record_bytes || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

}  // namespace

std::unique_ptr<Client> Client::start(ClientOptions options) {
  auto dsn = parse_dsn(options.dsn);
  if (!dsn) return nullptr;
  if (!options.crash_folder.empty()) {
    install_crash_handler(options.crash_folder, options.release, options.environment);
  }
  std::unique_ptr<Client> client(new Client(std::move(options), std::move(*dsn)));
  client->sender_ = std::make_unique<Sender>(client->options_.queue_capacity);
  if (!client->options_.crash_folder.empty()) {
    client->sender_->post_job([c = client.get()](Sender& s) { c->upload_crash_records(s); });
  }
  return client;
}

Client::Client(ClientOptions options, Dsn dsn)
    : options_(std::move(options)), dsn_(std::move(dsn)), device_(device_context()) {}

Client::~Client() {
  sender_->flush(options_.flush_limit);
  sender_->stop();
}

void Client::capture_message(std::string_view level, std::string message) {
  Event event;
  event.event_id = new_event_id();
  event.timestamp = now_seconds();
  event.level = std::string(level);
  event.message = std::move(message);
  event.release = options_.release;
  event.environment = options_.environment;
  event.device = device_;
  // The event was filled on the caller's thread, so its timestamp is the time of capture however
  // long it queues; `mutable` lets the job move the event on instead of copying it.
  sender_->post_job([this, event = std::move(event)](Sender& s) mutable { send(s, std::move(event)); });
}

std::vector<std::string> Client::headers() const {
  return {
      "Content-Type: application/x-sentry-envelope",
      std::format("X-Sentry-Auth: {}", auth_header(dsn_, "nimbet.crash/" NIMBET_VERSION)),
      "User-Agent: nimbet.crash/" NIMBET_VERSION,
  };
}

void Client::send(Sender& sender, Event event) const {
  if (options_.before_send) options_.before_send(event);
  sender.post(dsn_.envelope_url, headers(), envelope(event, dsn_, now_seconds()));
}

void Client::upload_crash_records(Sender& sender) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> records;
  // `increment` overwrites `ec`, so a failed age check or removal in the body does not end the
  // scan.
  for (fs::directory_iterator it(options_.crash_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (name.ends_with(pending_suffix)) {
      records.push_back(p);
    } else if (name.ends_with(partial_suffix)) {
      // A record whose writer died half-way; what it holds cannot be trusted.
      auto age = fs::file_time_type::clock::now() - fs::last_write_time(p, ec);
      if (!ec && age > std::chrono::minutes(1)) fs::remove(p, ec);
    }
  }
  // Newest first ("{time}-{pid}"); beyond the newest few, old records are given up.
  std::ranges::sort(records, [](const fs::path& a, const fs::path& b) {
    auto stamp = [](const fs::path& p) {
      std::string n = p.filename().string();
      // `strtoll` stops at the dash, so "1700000000-42" gives 1700000000. Comparing numbers ranks
      // 1000 above 999, which text order would not; the full name settles equal times.
      return std::pair(std::strtoll(n.c_str(), nullptr, 10), n);
    };
    return stamp(a) > stamp(b);
  });
  // Must come before the `resize`, which forgets the paths: of 10 records, those at index 8 and 9
  // are deleted and 8 remain.
  for (std::size_t i = max_records; i < records.size(); ++i) fs::remove(records[i], ec);
  records.resize(std::min(records.size(), max_records));

  for (const auto& path : records) {
    if (sender.stopping()) return;
    auto text = read_file(path);
    auto record = text ? parse_crash_record(*text) : std::nullopt;
    if (!record) {
      // Kept, a record that does not parse would come back at the next start and take one of the
      // few places again.
      fs::remove(path, ec);
      continue;
    }
    Event event;
    event.event_id = new_event_id();
    event.timestamp = record->time;
    event.level = "fatal";
    event.release = record->release.empty() ? options_.release : record->release;
    event.environment = record->environment.empty() ? options_.environment : record->environment;
    event.device = device_;
    // The addresses belong to the crashed process, so they are resolved against the maps saved in
    // its record, not those of this run.
    event.crash = Crash{record->signal, record->code, record->fault_address,
                        symbolise(record->frames, record->maps)};
    if (options_.before_send) options_.before_send(event);
    Delivery d = sender.post(dsn_.envelope_url, headers(), envelope(event, dsn_, now_seconds()));
    if (d == Delivery::Failed) return;  // kept for the next start
    fs::remove(path, ec);
  }
}

}  // namespace nimbet::crash
