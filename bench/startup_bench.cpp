// What the program costs a returning user (a stored credential, a store holding 10,000 notifications,
// the service answering), against a bare libadwaita window this benchmark builds itself (a header bar
// and a status page: bench/startup_bare_window.cpp) and against the anchor, the same window showing a
// bare lazy GtkListView over the program's own store file (`--list`: day sections, a row of three labels,
// bench/plain_inbox.hpp), each figure the median of alternating runs:
//   startup: exec to the first painted frame of the signed-in inbox with its newest rows (the totals and
//            facets may still be counting) / exec to the bare window's first
//            frame; the anchor's first frame with rows / the bare window's
//   memory:  peak RSS after 5 s idle / the same of the bare window; the anchor's / the bare window's
//   live:    a push of the service's double to its row painted in the window / the same push to the
//            store listener of the core alone, running in this process
// Run by `tools/bench startup` under Xvfb, inside a private session bus with the Secret portal and the
// keyring (bench/startup-desktop); argument: the program. The program reports its painted frames on
// NIMBET_BENCH_FRAMES (apps/linux/src/ui/window/frame_report.hpp). The first run signs in through the
// window's "log-in" action and fills the store by the initial sync; the measured runs come after it.
#include <gio/gio.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "credentials.hpp"
#include "fixed_credentials.hpp"
#include "fixture/double_process.hpp"
#include "http_transport.hpp"
#include "nimbet.hpp"
#include "nimbet/channel.hpp"
#include "registry.hpp"
#include "runtime_timer.hpp"
#include "runtime_ws.hpp"
#include "store/store.hpp"
#include "task/executor.hpp"
#include "task/task.hpp"

using nimbet::bench::FixedCredentials;
using nimbet::bench::fail;
using nimbet::bench::median;
using nimbet::bench::ms;
using nimbet::bench::start_double;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nimbet::e2e::DoubleProcess;

constexpr int kNotifications = 10000;
constexpr int kStartRounds = 7;
constexpr int kMemoryRounds = 3;
constexpr int kPushes = 7;
constexpr auto kIdle = 5s;

// ---- a child process and the lines it reports ----

struct Line {
  Clock::time_point at;
  std::string text;
};

// A started program with its frame report read on a thread of its own, each line stamped on arrival.
class Child {
 public:
  Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
      dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
  }
  ~Child() {
    stop();
    reader_.join();
  }

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  // The first line from `from` on that `match` accepts, waiting up to `timeout`.
  std::optional<Line> wait_for(const std::function<bool(const std::string&)>& match,
                               Clock::duration timeout = 120s, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::optional<Line> found;
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i].text)) {
          found = lines_[i];
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  // The peak resident set (VmHWM) in KiB.
  long peak_rss_kib() const {
    std::ifstream status(std::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    fail("no VmHWM for the program");
  }

  // Waits up to `timeout` for the process to end by itself; true when it did.
  bool wait_exit(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!reaped_ && Clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
      else std::this_thread::sleep_for(5ms);
    }
    return reaped_;
  }
  void stop() {
    if (reaped_) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(10s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
    }
  }

 private:
  void read_lines(int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      const auto at = Clock::now();
      pending.append(buf, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        lines_.push_back({at, pending.substr(0, nl)});
      }
      cv_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  Clock::time_point started_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
  bool closed_ = false;
};

// "inbox TOTAL TOP" of the program's frame report.
struct InboxFrame {
  long long total = 0;
  long long top = 0;
};
std::optional<InboxFrame> inbox_frame(const std::string& line) {
  InboxFrame f;
  if (std::sscanf(line.c_str(), "inbox %lld %lld", &f.total, &f.top) != 2) return std::nullopt;
  return f;
}
bool shows_all(const std::string& line) {
  auto f = inbox_frame(line);
  return f && f->total >= kNotifications;
}
// A frame with the newest rows on screen: the first frame with rows, whether or not the totals are
// counted yet.
bool shows_newest(const std::string& line) {
  auto f = inbox_frame(line);
  return f && f->top >= kNotifications;
}

// ---- the session bus: the window's actions ----

GVariant* window_actions_call(const char* method, GVariant* args) {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) fail("no session bus");
  return g_dbus_connection_call_sync(bus, "com.nimbetapp.Nimbet", "/com/nimbetapp/Nimbet/window/1",
                                     "org.gtk.Actions", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                     nullptr, nullptr);
}

bool log_in_enabled() {
  GVariant* reply = window_actions_call("Describe", g_variant_new("(s)", "log-in"));
  if (!reply) return false;
  gboolean enabled = FALSE;
  g_variant_get(reply, "((b@g@av))", &enabled, nullptr, nullptr);
  g_variant_unref(reply);
  return enabled;
}

// Signs in through the window and waits for the initial sync to reach the window.
void sign_in_and_fill(const std::string& program) {
  Child child({program});
  const auto deadline = Clock::now() + 60s;
  while (!log_in_enabled()) {
    if (Clock::now() > deadline) fail("the window's log-in action never became enabled");
    std::this_thread::sleep_for(100ms);
  }
  GVariant* done = window_actions_call(
      "Activate", g_variant_new("(s@av@a{sv})", "log-in",
                                g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
  if (!done) fail("the log-in action failed");
  g_variant_unref(done);
  if (!child.wait_for(shows_all, 180s)) fail("the signed-in window never showed the whole inbox");
}

// ---- the core alone: its store listener ----

// The core's live channel on a thread of its own, with a file store; notes when each id first reaches
// the store's listener.
class CoreAlone {
 public:
  CoreAlone(const DoubleProcess& svc, std::string token, std::filesystem::path dir)
      : thread_([this, url = svc.base_url(), token = std::move(token), dir = std::move(dir)] {
          run(url, token, dir);
        }) {}
  ~CoreAlone() {
    stop_ = true;
    thread_.join();
  }
  std::optional<Clock::time_point> reached(std::int64_t id, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> at;
    cv_.wait_for(lock, timeout, [&] {
      auto it = seen_.lower_bound(id);
      if (it != seen_.end()) at = it->second;
      return at.has_value();
    });
    return at;
  }

 private:
  class Listener final : public nimbet::Listener {
   public:
    explicit Listener(CoreAlone& owner) : owner_(owner) {}
    void changed() override { owner_.changed(); }

   private:
    CoreAlone& owner_;
  };

  void changed() {
    const auto at = Clock::now();
    auto max = store_->max_id();
    if (!max || !*max) return;
    std::lock_guard lock(mutex_);
    seen_.try_emplace(**max, at);
    cv_.notify_all();
  }

  void run(const std::string& url, const std::string& token, const std::filesystem::path& dir) {
    auto http = nimbet::transport::RuntimeHttpTransport::create();
    auto timer = nimbet::transport::RuntimeTimer::create();
    auto ws = nimbet::transport::RuntimeWsConnector::create();
    if (!http || !timer || !ws) fail("the transport did not start");
    std::filesystem::create_directories(dir);
    auto opened = nimbet::Store::open((dir / "store.sqlite").string());
    if (!std::holds_alternative<nimbet::StoreOpenOutcome::Opened>(opened.value)) fail("no file store");
    store_ = opened.store();
    auto listener = std::make_shared<Listener>(*this);
    auto subscription = store_->subscribe(listener);
    {
      nimbet::ManualExecutor executor;
      auto core = nimbet::Nimbet::create(nimbet::Config{url, "2", std::nullopt, false}, *http,
                                         std::make_shared<FixedCredentials>(token), store_, *timer, *ws);
      nimbet::JoinHandle driver = nimbet::spawn(executor, nimbet::channel_driver(core));
      while (!stop_) executor.wait_and_run_one(10ms);
      executor.cancel_all();
    }
    subscription.reset();
    store_.reset();
  }

  std::atomic<bool> stop_ = false;
  std::shared_ptr<nimbet::Store> store_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::int64_t, Clock::time_point> seen_;
  std::thread thread_;
};

// Sockets of the double joined to the "sync" topic.
int sync_sockets(DoubleProcess& svc) {
  auto state = svc.state();
  if (!state) fail(state.error());
  int n = 0;
  for (std::size_t at = 0; (at = state->find("\"topics\"", at)) != std::string::npos; ++at) {
    const std::size_t end = state->find(']', at);
    if (state->substr(at, end - at).find("\"sync\"") != std::string::npos) ++n;
  }
  return n;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  return std::format("{:%FT%TZ}", std::chrono::floor<std::chrono::seconds>(t));
}

void seed(DoubleProcess& svc) {
  static constexpr const char* apps[] = {"Backups", "GitLab CI", "Home Assistant",
                                         "Uptime",  "Calendar",  "Mail"};
  static constexpr const char* priorities[] = {"very_low", "moderate", "normal", "high", "emergency"};
  const auto now = std::chrono::system_clock::now();
  for (int first = 1; first <= kNotifications; first += 1000) {
    std::vector<nimbet::e2e::NotificationSpec> specs;
    for (int id = first; id < first + 1000; ++id) {
      specs.push_back({.application = apps[id % 6],
                       .event = std::format("Event number {} happened", id),
                       .priority = priorities[id % 5],
                       .description = id % 2 == 0 ? std::optional(std::format("Details of event {}", id))
                                                  : std::nullopt,
                       .url = id % 4 == 0 ? std::optional(std::format("https://status.example.org/{}", id))
                                          : std::nullopt,
                       .date = rfc3339(now - std::chrono::minutes(45) * (kNotifications - id)),
                       .id = id,
                       .alert = false});
    }
    if (auto r = svc.push_notifications(specs); !r) fail(r.error());
  }
}

std::uint16_t port_of(std::string_view url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::atoi(std::string(url.substr(colon + 1)).c_str()));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 2) fail("usage: bench-startup PROGRAM (run by tools/bench startup)");
  const std::string program = argv[1];
  const std::string bare_window = NIMBET_BENCH_BARE_WINDOW;
  // Every child reports its frames on its descriptor 3.
  ::setenv("NIMBET_BENCH_FRAMES", "3", 1);

  // The program is built with the double's address (tools/bench: -Dapi_base_url).
  const std::string base_url = nimbet::Config::default_config().base_url;
  const auto double_process = start_double<DoubleProcess>({"--port", std::to_string(port_of(base_url))});
  DoubleProcess& svc = *double_process;
  if (svc.base_url() != base_url) {
    fail(std::format("the double answers at {}, not {}", svc.base_url(), base_url));
  }
  seed(svc);

  std::printf("signing in and filling the store with %d notifications...\n", kNotifications);
  std::fflush(stdout);
  sign_in_and_fill(program);

  // The program's store file, which the anchor lists.
  const std::string store_file = (std::filesystem::path(g_get_user_data_dir()) / "nimbet" / "store.sqlite").string();
  if (!std::filesystem::exists(store_file)) fail("no store file at " + store_file);

  // Start-up: bare, the anchor and ours in turn.
  std::vector<double> bare_start, anchor_start, our_start, our_first, our_signed_in, our_counted;
  auto first_frame = [](const std::vector<std::string>& argv, const char* what) {
    Child child(argv);
    auto frame = child.wait_for([](const std::string& l) { return l == "frame"; }, 60s);
    if (!frame) fail(std::format("{} painted no frame", what));
    const double at = ms(frame->at - child.started());
    if (!child.wait_exit(10s)) fail(std::format("{} did not quit after its second frame", what));
    return at;
  };
  for (int round = 0; round < kStartRounds; ++round) {
    bare_start.push_back(first_frame({bare_window}, "the bare window"));
    anchor_start.push_back(first_frame({bare_window, "--list", store_file}, "the anchor list"));
    {
      Child ours({program});
      auto frame = ours.wait_for(shows_newest, 180s);
      if (!frame) fail("the program painted no frame of its signed-in inbox");
      our_start.push_back(ms(frame->at - ours.started()));
      auto first = ours.wait_for([](const std::string& l) { return l == "first-frame"; }, 1s);
      if (!first) fail("the program reported no first frame");
      our_first.push_back(ms(first->at - ours.started()));
      auto signed_in = ours.wait_for([](const std::string& l) { return l == "signed-in"; }, 1s);
      if (!signed_in) fail("the program reported no signed-in frame");
      our_signed_in.push_back(ms(signed_in->at - ours.started()));
      auto counted = ours.wait_for(shows_all, 180s);
      if (!counted) fail("the program painted no frame with the inbox counted");
      our_counted.push_back(ms(counted->at - ours.started()));
    }
    std::printf("round %d: start-up bare %.1f ms, anchor %.1f ms, ours %.1f ms (its first frame, of any page: "
                "%.1f ms; of the signed-in surface: %.1f ms; the totals counted: %.1f ms)\n",
                round + 1, bare_start.back(), anchor_start.back(), our_start.back(), our_first.back(),
                our_signed_in.back(), our_counted.back());
  }

  // Memory: the peak resident set after 5 s idle.
  std::vector<double> bare_rss, anchor_rss, our_rss;
  auto idle_peak = [](const std::vector<std::string>& argv, const char* what) {
    Child child(argv);
    if (!child.wait_for([](const std::string& l) { return l == "frame"; }, 60s)) fail(std::format("no frame of {}", what));
    std::this_thread::sleep_for(kIdle);
    return static_cast<double>(child.peak_rss_kib()) / 1024;
  };
  for (int round = 0; round < kMemoryRounds; ++round) {
    bare_rss.push_back(idle_peak({bare_window, "--stay"}, "the bare window"));
    anchor_rss.push_back(idle_peak({bare_window, "--stay", "--list", store_file}, "the anchor list"));
    {
      Child ours({program});
      if (!ours.wait_for(shows_all, 180s)) fail("the program painted no frame of its signed-in inbox");
      std::this_thread::sleep_for(kIdle);
      our_rss.push_back(static_cast<double>(ours.peak_rss_kib()) / 1024);
    }
    std::printf("round %d: peak RSS bare %.1f MiB, anchor %.1f MiB, ours %.1f MiB\n", round + 1, bare_rss.back(),
                anchor_rss.back(), our_rss.back());
  }

  // Live: each push measured in the window and at the core's own store listener.
  std::vector<double> our_live, core_live;
  {
    auto token = svc.issue_token();
    if (!token) fail(token.error());
    const auto dir =
        std::filesystem::temp_directory_path() / std::format("nimbet-bench-startup-{}", ::getpid());
    Child ours({program});
    if (!ours.wait_for(shows_all, 180s)) fail("the program painted no frame of its signed-in inbox");
    CoreAlone core(svc, *token, dir);
    const auto deadline = Clock::now() + 120s;
    while (sync_sockets(svc) < 2) {
      if (Clock::now() > deadline) fail("the live channels did not both join");
      std::this_thread::sleep_for(200ms);
    }
    if (!core.reached(kNotifications, 120s)) fail("the core alone did not sync");
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < kPushes; ++i) {
      const std::int64_t id = kNotifications + 1 + i;
      const std::size_t from = ours.count();
      const auto pushed = Clock::now();
      auto r = svc.push_notification({.application = "Deploys", .event = std::format("Build {} passed", id),
                                      .id = id, .alert = false});
      if (!r) fail(r.error());
      auto row = ours.wait_for(
          [id](const std::string& l) {
            auto f = inbox_frame(l);
            return f && f->top >= id;
          },
          30s, from);
      if (!row) fail(std::format("the row of notification {} was never painted", id));
      auto stored = core.reached(id, 30s);
      if (!stored) fail(std::format("notification {} never reached the core's store", id));
      our_live.push_back(ms(row->at - pushed));
      core_live.push_back(ms(*stored - pushed));
      std::printf("push %d: core's store listener %.1f ms, row painted %.1f ms\n", i + 1, core_live.back(),
                  our_live.back());
      std::this_thread::sleep_for(500ms);
    }
    std::filesystem::remove_all(dir);
  }

  const double start_bare = median(bare_start), start_ours = median(our_start);
  const double rss_bare = median(bare_rss), rss_ours = median(our_rss);
  const double live_core = median(core_live), live_ours = median(our_live);
  std::printf("medians: start-up bare %.1f ms, ours %.1f ms (first frame %.1f ms, signed-in surface %.1f ms, totals counted %.1f ms); "
              "peak RSS bare %.1f MiB, ours %.1f MiB; "
              "push to store listener %.1f ms, to painted row %.1f ms\n",
              start_bare, start_ours, median(our_first), median(our_signed_in),
              median(our_counted), rss_bare, rss_ours, live_core, live_ours);
  std::printf("startup: ratio %.2f (goal 1.3)\n", start_ours / start_bare);
  std::printf("startup: anchor ratio %.2f (the anchor list's first frame with rows / the bare window's)\n",
              median(anchor_start) / start_bare);
  std::printf("memory: ratio %.2f (goal 1.5)\n", rss_ours / rss_bare);
  std::printf("memory: anchor ratio %.2f (peak RSS, the anchor list / the bare window)\n",
              median(anchor_rss) / rss_bare);
  std::printf("live: ratio %.2f (goal 1.5)\n", live_ours / live_core);
  return 0;
}
