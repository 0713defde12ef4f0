// Crash reports: the endpoint's shape, crash records and their symbolisation, and whole runs of a
// stand-in program against a loopback HTTPS capture server (error reports, crashes recorded and
// uploaded by the next start, a server that hangs, an empty endpoint).
#include <gtest/gtest.h>

#include <simdjson.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash/dsn.hpp"
#include "crash/record.hpp"
#include "local_peers.hpp"

namespace nimbet::crash {
namespace {

namespace fs = std::filesystem;
using nimbet::transport::testing::Child;
using nimbet::transport::testing::TempDir;

// The key is 32 lower-case hex digits. The refused cases below break that shape by dropping one
// digit or by using capitals.
constexpr const char* key = "0123456789abcdef0123456789abcdef";

// ---------------------------------------------------------------------------------------------
// The endpoint

TEST(CrashEndpoint, ReadsTheProjectAddressAndRefusesOtherShapes) {
  struct Case {
    std::string dsn;
    // The address that envelopes are posted to, or nothing when the endpoint must be refused.
    std::optional<std::string> envelope;
  };
  const std::string k = key;
  const std::vector<Case> cases = {
      {"https://" + k + "@reports.example.com/42", "https://reports.example.com/api/42/envelope/"},
      {"https://" + k + "@127.0.0.1:8443/7/", "https://127.0.0.1:8443/api/7/envelope/"},
      {"https://" + k + "@example.com/crash/in/here/1234",
       "https://example.com/crash/in/here/api/1234/envelope/"},
      {"", std::nullopt},
      {"http://" + k + "@example.com/42", std::nullopt},  // never in clear
      {"https://" + k.substr(1) + "@example.com/42", std::nullopt},
      {"https://0123456789ABCDEF0123456789abcdef@example.com/42", std::nullopt},
      {"https://" + k + ":secret@example.com/42", std::nullopt},
      {"https://" + k + "@example.com", std::nullopt},
      {"https://" + k + "@example.com/", std::nullopt},
      {"https://" + k + "@example.com/project", std::nullopt},
      {"https://" + k + "@/42", std::nullopt},
      {"https://" + k + "@example.com/42?x=1", std::nullopt},
      {"https://example.com/42", std::nullopt},
  };
  for (const auto& c : cases) {
    auto dsn = parse_dsn(c.dsn);
    // This has to stop the test on a mismatch: past the next line c.envelope is dereferenced,
    // which is valid only because both are known to hold a value.
    ASSERT_EQ(dsn.has_value(), c.envelope.has_value()) << c.dsn;
    if (!dsn) continue;
    // The last path segment is the project, and "api" goes between it and whatever precedes it:
    // "/crash/in/here/1234" becomes "/crash/in/here/api/1234/envelope/". A closing slash after the
    // project makes no difference.
    EXPECT_EQ(dsn->envelope_url, *c.envelope) << c.dsn;
    EXPECT_EQ(dsn->public_key, k);
    EXPECT_EQ(auth_header(*dsn, "nimbet.crash/1"),
              "Sentry sentry_version=7, sentry_client=nimbet.crash/1, sentry_key=" + k);
  }
}

// ---------------------------------------------------------------------------------------------
// Crash records

std::string read_text(const std::string& path) {
  // Reading goes on to the end of the stream without asking for a size, because files under /proc
  // report a size of zero. A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Kept out of line so that it has an address, a symbol and line numbers of its own for the
// symbolisation test to find.
[[gnu::noinline]] int known_function(int x) {
  asm volatile("");
  return x * 3 + 1;
}

TEST(CrashRecord, ReadsACompleteRecordAndRefusesATruncatedOne) {
  std::string text =
      "nimbet crash record 1\nsignal 11\ncode 1\naddress 0x10\ntime 1700000000\n"
      "release com.nimbetapp.Nimbet@1\nenvironment production\nframe 0x1000\nframe 0x2000\n"
      "maps\n00400000-00401000 r-xp 00000000 08:01 12 /usr/bin/x\nend\n";
  auto r = parse_crash_record(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal, 11);
  EXPECT_EQ(r->code, 1);
  EXPECT_EQ(r->fault_address, 0x10u);
  EXPECT_EQ(r->time, 1700000000);
  EXPECT_EQ(r->release, "com.nimbetapp.Nimbet@1");
  EXPECT_EQ(r->environment, "production");
  EXPECT_EQ(r->frames, (std::vector<std::uint64_t>{0x1000, 0x2000}));
  // The maps section is kept word for word, with its line end but without the "maps" and "end"
  // lines around it.
  EXPECT_EQ(r->maps, "00400000-00401000 r-xp 00000000 08:01 12 /usr/bin/x\n");

  // A writer that died half-way leaves no "end"; a foreign file has no heading.
  EXPECT_FALSE(parse_crash_record(text.substr(0, text.size() - 4)));
  // The cut above removes just the four characters of "end" and its line end. This one stops after
  // the last frame, so the maps section is gone too.
  EXPECT_FALSE(parse_crash_record(text.substr(0, text.find("maps"))));
  // The complete record follows intact here, yet it is refused because the heading is not on the
  // first line.
  EXPECT_FALSE(parse_crash_record("something else\n" + text));
}

TEST(CrashRecord, SymbolisesOnlyFilesThatAreStillTheMappedOnes) {
  std::string maps = read_text("/proc/self/maps");
  // Four bytes in, the address lies inside the function's code instead of on its entry, as the
  // addresses in a real stack do.
  auto addr = reinterpret_cast<std::uint64_t>(&known_function) + 4;
  auto frames = symbolise({addr, 0x10}, maps);
  ASSERT_EQ(frames.size(), 2u);
  // The link is resolved because the maps list the real path of the executable, not
  // /proc/self/exe.
  EXPECT_EQ(frames[0].module, fs::canonical("/proc/self/exe").string());
  EXPECT_NE(frames[0].function.find("known_function"), std::string::npos) << frames[0].function;
  EXPECT_TRUE(frames[0].file.ends_with("crash_test.cpp")) << frames[0].file;
  EXPECT_GT(frames[0].line, 0);
  // An address without a mapping keeps its place in the result as a frame with nothing but the
  // address, so results can be matched to the input by index.
  Frame nowhere;
  nowhere.address = 0x10;
  EXPECT_EQ(frames[1], nowhere);  // mapped nowhere

  // The same map, as if the program had been replaced since: each line of the executable names
  // another inode. The module is still told, the symbols no longer.
  std::string exe = frames[0].module;
  std::string altered;
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    // The leading space makes the whole path match, so a file whose path merely ends in the same
    // characters is left alone.
    if (line.ends_with(" " + exe)) {
      std::istringstream f(line);
      std::string range, perms, offset, dev, inode;
      f >> range >> perms >> offset >> dev >> inode;
      // Adding a digit to the inode gives another number, 12 becoming 129 for instance, while
      // range, offset and device stay as they were. The inode is therefore the one thing that can
      // make the result differ.
      line = range + " " + perms + " " + offset + " " + dev + " " + inode + "9 " + exe;
    }
    // getline drops the line end, so it is put back. The lines of other files pass through
    // unchanged.
    altered += line + "\n";
  }
  auto replaced = symbolise({addr}, altered);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].module, exe);
  EXPECT_EQ(replaced[0].function, "");
  EXPECT_EQ(replaced[0].line, 0);
}

// ---------------------------------------------------------------------------------------------
// Whole runs against the capture server

// One run of the stand-in program with standard input and output on pipes.
class Probe {
 public:
  static std::unique_ptr<Probe> spawn(const std::vector<std::string>& args,
                                      const std::vector<std::string>& env) {
    int in[2];
    int out[2];
    // The originals close on exec, while the copies made by dup2 do not carry that flag. The child
    // is thus left with only its standard input and output from these two pipes.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv = {NIMBET_CRASH_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer into the strings of argv, and e does the same with envv, so neither
    // vector may be changed before posix_spawn has been called. Both lists end in a null pointer.
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::vector<std::string> envv = env;
    std::vector<char*> e;
    for (auto& s : envv) e.push_back(s.data());
    e.push_back(nullptr);
    // make_unique cannot reach the private constructor, hence the plain new.
    auto p = std::unique_ptr<Probe>(new Probe());
    int rc = ::posix_spawn(&p->pid_, a[0], &actions, nullptr, a.data(), e.data());
    // The parent next closes its copies of the child's ends. If it kept out[1] open, finish()
    // would not see the end of the output when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    p->in_ = in[1];
    p->out_ = out[0];
    // After a failed spawn the stored pid means nothing. With -1 in its place, finish() and the
    // destructor leave it alone.
    if (rc != 0) p->pid_ = -1;
    return p;
  }
  ~Probe() {
    // The check matters because kill with -1 would signal every process it may reach. It also
    // keeps a run that has been reaped, whose number may have been given out again, from being
    // signalled.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }

  void say(const std::string& line) {
    // The probe reads with fgets, which returns once it has the line end.
    std::string l = line + "\n";
    EXPECT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // Reads the output to its end (at most 120 s, then the run is killed) and reaps the process.
  void finish() {
    // Calling this again after the process was reaped, or after a failed spawn, does nothing and
    // leaves status and output as they are.
    if (pid_ <= 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char buf[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                        std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid_, SIGKILL);
        break;
      }
      pollfd p{out_, POLLIN, 0};
      // A timeout and an interrupted wait both return to the top, where the deadline decides
      // whether to go on.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t n = ::read(out_, buf, sizeof buf);
      // Zero means that the last writer has closed the pipe, in practice that the probe has ended,
      // so the wait that follows is short.
      if (n <= 0) break;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

  // The raw status from waitpid, to be read with WIFEXITED, WIFSIGNALED and their like. It is -1
  // until a process has been reaped.
  int status() const { return status_; }
  const std::string& output() const { return output_; }

 private:
  Probe() = default;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string output_;
};

struct Captured {
  std::string path, auth, content_type;
  std::string header_event_id, header_dsn, item_type;
  std::string event_id, level, message, release, environment, dist, os_name;
  // Tells an event without a message from one whose message text is empty.
  bool has_message = false;
  std::string exception_type;
  std::vector<Frame> frames;  // as sent: outermost first
};

std::string text_of(simdjson::dom::element e, const char* name) {
  std::string_view v;
  // A missing member and one that is not a string both come back as empty text, so a comparison in
  // the test fails instead of the parsing.
  if (e[name].get(v) != simdjson::SUCCESS) return {};
  return std::string(v);
}

class CrashRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nimbet::transport::testing::make_certificates(dir_.path()));
    // The script is given the folder of the certificates, so these must exist before it starts.
    server_ = Child::spawn({"python3", NIMBET_CRASH_CAPTURE_SCRIPT, dir_.path()});
    ASSERT_TRUE(server_);
    std::string ready = server_->line(std::chrono::seconds(30));
    ASSERT_TRUE(ready.starts_with("ready ")) << ready;
    // The server chooses the port and tells it after "ready ", six characters that are skipped
    // here. The endpoint built by dsn() depends on it.
    port_ = std::stoi(ready.substr(6));
    // SSL_CERT_DIR points to this empty folder, which leaves ca.pem as the only source of
    // authorities for the probe and keeps the system's out.
    fs::create_directories(dir_.file("no-certs"));
  }

  // The prefix goes in front of the project number, so "/hang" reaches the server as
  // "/hang/api/42/envelope/". This is how a test selects the server's behaviour.
  std::string dsn(const std::string& prefix = "") const {
    return "https://" + std::string(key) + "@127.0.0.1:" + std::to_string(port_) + prefix + "/42";
  }
  // Must agree with the XDG_CACHE_HOME that env() hands to the probe. Otherwise pending_files()
  // would look in the wrong place and find nothing.
  std::string crash_folder() const { return dir_.file("cache") + "/nimbet/crashes"; }

  // Built from nothing, so settings of the person running the tests do not leak in. SENTRY_DSN is
  // not among the defaults, and each test passes it in `extra`.
  std::vector<std::string> env(const std::vector<std::string>& extra) const {
    std::vector<std::string> e = {
        "PATH=/usr/bin:/bin",
        "HOME=" + dir_.path(),
        "XDG_CACHE_HOME=" + dir_.file("cache"),
        "SSL_CERT_FILE=" + dir_.file("ca.pem"),
        "SSL_CERT_DIR=" + dir_.file("no-certs"),
    };
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  // One run to its end; the endpoint is always given, so a test never reaches beyond loopback.
  int run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    auto p = Probe::spawn(args, env(extra_env));
    EXPECT_TRUE(p);
    p->finish();
    return p->status();
  }

  // The next envelope the server took, none after `timeout`.
  std::optional<Captured> next_envelope(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    // One deadline covers all the lines read, so lines that are skipped do not prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                        std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::string line = server_->line(left);
      if (line.empty()) return std::nullopt;
      // A malformed line fails the test but does not end the search: it lacks the "envelope "
      // prefix, so the next line sends the loop on.
      if (line.starts_with("malformed")) ADD_FAILURE() << line;
      if (!line.starts_with("envelope ")) continue;
      return parse(line.substr(9));
    }
  }

  std::vector<std::string> pending_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that does not exist sets the error code and gives an empty list, so "nothing
    // recorded" and "folder not made yet" look the same to the tests.
    for (fs::directory_iterator it(crash_folder(), ec), end; !ec && it != end; it.increment(ec)) {
      out.push_back(it->path().filename().string());
    }
    return out;
  }

  // Declared before server_, and so destroyed after it: the server is gone before the folder it
  // works in is removed.
  TempDir dir_;
  std::unique_ptr<Child> server_;
  int port_ = 0;

 private:
  static Captured parse(const std::string& json) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    Captured c;
    if (parser.parse(json).get(root) != simdjson::SUCCESS) {
      ADD_FAILURE() << json;
      return c;
    }
    c.path = text_of(root, "path");
    c.auth = text_of(root, "auth");
    c.content_type = text_of(root, "content_type");
    // Turning root["header"] into an element throws if that object is missing, whereas a missing
    // string inside it only comes back empty. The same goes for the item, the event and the
    // contexts below.
    c.header_event_id = text_of(root["header"], "event_id");
    c.header_dsn = text_of(root["header"], "dsn");
    c.item_type = text_of(root["item"], "type");
    simdjson::dom::element ev = root["event"];
    c.event_id = text_of(ev, "event_id");
    c.level = text_of(ev, "level");
    c.release = text_of(ev, "release");
    c.environment = text_of(ev, "environment");
    c.dist = text_of(ev, "dist");
    c.os_name = text_of(ev["contexts"]["os"], "name");
    simdjson::dom::element message;
    if (ev["message"].get(message) == simdjson::SUCCESS) {
      c.has_message = true;
      c.message = text_of(message, "formatted");
    }
    simdjson::dom::array values;
    // An event without an exception is normal for an error report. It leaves the type and the
    // frames empty.
    if (ev["exception"]["values"].get(values) == simdjson::SUCCESS) {
      for (simdjson::dom::element v : values) {
        // With several values the last type wins and the frames of all of them are joined into one
        // list. A value without a stack trace adds no frames.
        c.exception_type = text_of(v, "type");
        simdjson::dom::array frames;
        if (v["stacktrace"]["frames"].get(frames) != simdjson::SUCCESS) continue;
        for (simdjson::dom::element f : frames) {
          Frame fr;
          fr.function = text_of(f, "function");
          fr.file = text_of(f, "filename");
          fr.module = text_of(f, "package");
          std::int64_t line = 0;
          if (f["lineno"].get(line) == simdjson::SUCCESS) fr.line = static_cast<int>(line);
          std::string addr = text_of(f, "instruction_addr");
          // The address is sent as hexadecimal text: "0x10" is cut to "10" and read in base 16 as
          // 16. Without the prefix the frame keeps its default address.
          if (addr.starts_with("0x")) fr.address = std::stoull(addr.substr(2), nullptr, 16);
          c.frames.push_back(fr);
        }
      }
    }
    return c;
  }
};

TEST_F(CrashRuns, AnErrorReportCarriesTheMessageReleaseEnvironmentAndDistribution) {
  struct Case {
    std::string dist, context, error;
    std::vector<std::string> env;
    std::string message, release, environment;
  };
  const std::string release = "com.nimbetapp.Nimbet@2.0.0.1369";
  // The expected message is the context, a colon with a space, and the error. An empty error still
  // leaves the separator, as in "registration: ".
  const std::vector<Case> cases = {
      {"Flatpak", "sync", "connect failure: refused", {}, "sync: connect failure: refused", release,
       "production"},
      {"AppImage", "credential store", "sealed file unreadable", {},
       "credential store: sealed file unreadable", release, "production"},
      {"source", "registration", "", {}, "registration: ", release, "production"},
      {"source", "settings-save", "timeout", {"SENTRY_RELEASE=custom@1", "SENTRY_ENVIRONMENT=staging"},
       "settings-save: timeout", "custom@1", "staging"},
      // An empty override of release or environment counts as unset.
      {"source", "sync", "x", {"SENTRY_RELEASE=", "SENTRY_ENVIRONMENT="}, "sync: x", release, "production"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> e = c.env;
    e.push_back("SENTRY_DSN=" + dsn());
    int status = run({c.dist, "report", c.context, c.error}, e);
    // The probe's guard flushes before main returns, so after a normal exit the envelope should
    // already have been sent.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto got = next_envelope();
    ASSERT_TRUE(got) << c.message;
    EXPECT_EQ(got->path, "/api/42/envelope/");
    EXPECT_EQ(got->auth, "Sentry sentry_version=7, sentry_client=nimbet.crash/2.0.0.1369, sentry_key=" +
                             std::string(key));
    EXPECT_EQ(got->content_type, "application/x-sentry-envelope");
    EXPECT_EQ(got->item_type, "event");
    EXPECT_EQ(got->header_dsn, dsn());
    EXPECT_EQ(got->event_id.size(), 32u);
    EXPECT_EQ(got->header_event_id, got->event_id);
    EXPECT_EQ(got->level, "error");
    EXPECT_TRUE(got->has_message);
    EXPECT_EQ(got->message, c.message);
    EXPECT_EQ(got->release, c.release);
    EXPECT_EQ(got->environment, c.environment);
    EXPECT_EQ(got->dist, c.dist);
    EXPECT_EQ(got->os_name, "Linux");
    EXPECT_TRUE(got->frames.empty());
  }
}

TEST_F(CrashRuns, ACrashIsRecordedAndTheNextStartUploadsItSymbolised) {
  struct Case {
    std::string kind;
    int signal;
    std::string type;
  };
  for (const auto& c : std::vector<Case>{{"segv", SIGSEGV, "SIGSEGV"}, {"abort", SIGABRT, "SIGABRT"}}) {
    int status = run({"AppImage", "crash", c.kind}, {"SENTRY_DSN=" + dsn()});
    // The handler hands the signal on: the process dies of it.
    ASSERT_TRUE(WIFSIGNALED(status)) << c.kind << " " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    auto pending = pending_files();
    // Both crashes use the same folder, so finding exactly one file in the second round also
    // confirms that the first record is gone.
    ASSERT_EQ(pending.size(), 1u) << c.kind;
    EXPECT_TRUE(pending[0].ends_with(".pending")) << pending[0];

    // The distribution differs from that of the crashed run on purpose. With the same one in both,
    // the check of dist could not tell which run supplied it.
    status = run({"Flatpak", "start"}, {"SENTRY_DSN=" + dsn()});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto got = next_envelope();
    ASSERT_TRUE(got) << c.kind;
    EXPECT_EQ(got->level, "fatal");
    EXPECT_EQ(got->exception_type, c.type);
    EXPECT_FALSE(got->has_message);
    EXPECT_EQ(got->release, "com.nimbetapp.Nimbet@2.0.0.1369");
    EXPECT_EQ(got->environment, "production");
    EXPECT_EQ(got->dist, "Flatpak");  // set by the sending start's hook

    // Outermost first: main, then the caller, then the function that crashed (for abort, the C
    // library's frames come after it).
    auto find = [&](std::string_view name, bool whole = false) {
      for (std::size_t i = 0; i < got->frames.size(); ++i) {
        const std::string& f = got->frames[i].function;
        if (whole ? f == name : f.find(name) != std::string::npos) return static_cast<int>(i);
      }
      return -1;
    };
    // "main" is compared whole because it also occurs inside other names, such as the C library's
    // start function. The other two are searched as parts, since a symbol may carry its namespace
    // and parameters.
    int main_at = find("main", true);
    int caller = find("crash_from_caller");
    int callee = find("crash_on_purpose");
    ASSERT_GE(callee, 0) << c.kind;
    ASSERT_GE(caller, 0) << c.kind;
    EXPECT_GE(main_at, 0);
    EXPECT_LT(main_at, caller);
    // The two frames must be neighbours, so a frame lost or reported twice between them fails.
    // This relies on the probe keeping both functions out of line and the call between them from
    // becoming a tail call.
    EXPECT_EQ(caller + 1, callee);
    const Frame& crashed = got->frames[static_cast<std::size_t>(callee)];
    EXPECT_TRUE(crashed.file.ends_with("crash_probe.cpp")) << crashed.file;
    EXPECT_GT(crashed.line, 0);
    EXPECT_TRUE(crashed.module.ends_with("crash-probe")) << crashed.module;
    if (c.signal == SIGSEGV) {
      // For a bad memory access the faulting function is innermost, so nothing may follow it, not
      // even frames of the signal handler.
      EXPECT_EQ(callee + 1, static_cast<int>(got->frames.size()));
    }

    EXPECT_TRUE(pending_files().empty()) << c.kind;
  }
}

TEST_F(CrashRuns, ARecordTheServiceDidNotTakeWaitsForALaterStart) {
  ASSERT_TRUE(WIFSIGNALED(run({"source", "crash", "segv"}, {"SENTRY_DSN=" + dsn()})));
  ASSERT_EQ(pending_files().size(), 1u);

  // A raw status of 0 means a normal exit with code 0: the refused upload must not show in how the
  // program ends.
  EXPECT_EQ(run({"source", "start"}, {"SENTRY_DSN=" + dsn("/status503")}), 0);
  auto refused = next_envelope();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->path, "/status503/api/42/envelope/");
  // The record is still there after the 503 reply. If it were deleted once sent, whatever the
  // answer, the crash would be lost.
  EXPECT_EQ(pending_files().size(), 1u);

  EXPECT_EQ(run({"source", "start"}, {"SENTRY_DSN=" + dsn()}), 0);
  auto taken = next_envelope();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->exception_type, "SIGSEGV");
  EXPECT_TRUE(pending_files().empty());
}

TEST_F(CrashRuns, ReportsReturnAtOnceAndTheGuardIsBoundedWhileTheServerHangs) {
  // run() would not do here: it waits for the end of the probe, which is itself waiting for a line
  // of input.
  auto p = Probe::spawn({"source", "hang"}, env({"SENTRY_DSN=" + dsn("/hang")}));
  ASSERT_TRUE(p);
  // Waiting until the server has seen the request makes sure that a transfer is stuck before the
  // probe goes on. Otherwise the reports that follow might be queued while the sender is still
  // idle.
  ASSERT_TRUE(server_->wait_for("request /hang/api/42/envelope/", std::chrono::seconds(60)));
  p->say("go");
  p->finish();
  ASSERT_TRUE(WIFEXITED(p->status()) && WEXITSTATUS(p->status()) == 0) << p->status() << p->output();
  std::istringstream out(p->output());
  std::string name;
  // If the probe printed nothing, the reads below leave the -1 in place, and the lower bounds then
  // catch it.
  long long longest = -1;
  long long release = -1;
  out >> name >> longest;
  EXPECT_EQ(name, "longest-call-ms");
  out >> name >> release;
  EXPECT_EQ(name, "release-ms");
  // 200 reports behind a request that never ends (the queue fills and drops): each call only
  // queues. Releasing the guard waits its 2 s, then abandons the transfer.
  EXPECT_GE(longest, 0);
  EXPECT_LT(longest, 1000);
  // Slightly under the 2 s, to allow for timer rounding. The wide upper bound only has to rule out
  // waiting for as long as the server hangs.
  EXPECT_GE(release, 1900);
  EXPECT_LT(release, 20000);
}

TEST_F(CrashRuns, AnEmptyEndpointSendsNothingAndRecordsNoCrash) {
  ASSERT_EQ(run({"source", "report", "sync", "lost"}, {"SENTRY_DSN="}), 0);
  // Without an endpoint the process must still die of the signal itself, just as it does when a
  // record is written.
  int status = run({"source", "crash", "segv"}, {"SENTRY_DSN="});
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(pending_files().empty());
  // A malformed endpoint is as good as none.
  ASSERT_EQ(run({"source", "report", "sync", "bad"}, {"SENTRY_DSN=https://nokey@127.0.0.1/42"}), 0);

  // Requests reach the server in order: the first it sees is this marker.
  ASSERT_EQ(run({"source", "report", "marker", "first"}, {"SENTRY_DSN=" + dsn()}), 0);
  // Had one of the earlier runs sent anything, its envelope would come out here in place of the
  // marker. This proves the silence without waiting for a timeout.
  auto got = next_envelope();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->message, "marker: first");
}

}  // namespace
}  // namespace nimbet::crash
