/*
 * Runs a throwaway set of local test servers: a Python peer script with freshly made certificates,
 * and a tinyproxy instance. LocalPeers::start builds a temporary directory, fills it with
 * certificates, spawns the script through Child and reads the listener ports from its first output
 * line. Child owns the process, the pipes to its stdin and stdout, and a reader thread that
 * appends lines to a list shared with callers under a mutex. Start functions return null on
 * failure, and the destructors of partly built objects then clean up what was already started.
 */
#include "local_peers.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nimbet::transport::testing {

namespace {

// Waits up to `limit` for the child to end; kills it when it does not.
void reap(pid_t pid, std::chrono::milliseconds limit) {
  // A steady clock keeps the limit right even if the system time is changed during the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // With WNOHANG, 0 means the child is still running, so the loop goes on. An error other than
    // EINTR, such as ECHILD, means there is nothing left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  // This blocking wait collects the killed child, which would otherwise stay a zombie.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Probes by making a real TCP connection to loopback and dropping it at once, so the listener sees
// a short empty connection for each successful call.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TempDir::TempDir() {
  char tmpl[] = "/tmp/nimbet-transport-XXXXXX";
  // mkdtemp replaces the X characters in place, so the template must be a writable array. On
  // failure path_ stays empty, which callers test for.
  if (char* p = ::mkdtemp(tmpl)) path_ = p;
}

TempDir::~TempDir() {
  // The error_code overload reports failures without throwing for them, which matters inside a
  // destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

bool write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool make_certificates(const std::string& dir) {
  const std::string quiet = " >/dev/null 2>&1";
  const std::string ec_key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  auto ca = [&](const std::string& name, const std::string& cn) {
    return run("cd '" + dir + "' && openssl req -x509" + ec_key + " -keyout " + name + ".key -out " + name +
               ".pem -days 2 -subj '/CN=" + cn +
               "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
               quiet);
  };
  auto leaf = [&](const std::string& name, const std::string& issuer, const std::string& san) {
    std::string ext = dir + "/" + name + ".ext";
    if (!write_file(
            ext,
            "subjectAltName=" + san +
                "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")) {
      return false;
    }
    return run("cd '" + dir + "' && openssl req -new" + ec_key + " -keyout " + name + ".key -out " + name +
               ".csr -subj /CN=" + name + quiet) &&
           run("cd '" + dir + "' && openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " +
               issuer + ".key -CAcreateserial -out " + name + ".pem -days 2 -extfile " + name + ".ext" +
               quiet);
  };
  // The CAs must come first because each leaf is signed with its issuer's key file. The chain
  // stops at the first failing step.
  return ca("ca", "Nimbet Test CA") && ca("other-ca", "Nimbet Other CA") &&
         leaf("server", "ca", "IP:127.0.0.1,DNS:localhost") && leaf("wrongname", "ca", "DNS:wrong.example") &&
         leaf("otherca", "other-ca", "IP:127.0.0.1,DNS:localhost");
}

std::unique_ptr<Child> Child::spawn(const std::vector<std::string>& argv) {
  int in[2];
  int out[2];
  // Close-on-exec keeps these ends out of other spawned processes. An inherited copy of the stdin
  // write end would stop the child from seeing end of file when the destructor closes in_.
  if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return nullptr;
  }
  // The reader thread holds a raw pointer to this heap object, which stays valid when the
  // unique_ptr is moved. The thread starts last, once out_ is set.
  std::unique_ptr<Child> c(new Child());
  c->pid_ = pid;
  c->in_ = in[1];
  c->out_ = out[0];
  c->reader_ = std::thread([p = c.get()] { p->read_loop(); });
  return c;
}

Child::~Child() {
  // Closing stdin comes first, as it signals end of input to a child that reads it; reap then
  // allows five seconds before killing. out_ is closed only after the join because read_loop is
  // still using that descriptor.
  if (in_ >= 0) ::close(in_);
  reap(pid_, std::chrono::seconds(5));
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
}

// Splits the output into lines however the reads fall: "ab\ncd" stores "ab" and keeps "cd" until
// its newline arrives. Text left without a newline when the output ends is not stored.
void Child::read_loop() {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, eol));
      }
      changed_.notify_all();
      pending.erase(0, eol + 1);
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter cannot miss it between testing its condition and going
    // to sleep. It lets line and wait_for return early instead of using up their timeout.
    ended_ = true;
  }
  changed_.notify_all();
}

// Hands out stored lines in order, one per call, and still delivers those left after the child has
// ended. An empty result can mean a timeout, the end of output or a blank line.
std::string Child::line(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return next_ < lines_.size() || ended_; })) return {};
  if (next_ >= lines_.size()) return {};
  return lines_[next_++];
}

// Searches all lines stored so far, including ones already returned by line, and does not move
// next_.
bool Child::wait_for(std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  auto found = [&] {
    for (const auto& l : lines_) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  };
  // The wait also ends when the output does, so found() is checked again to tell a match from a
  // child that simply stopped.
  return changed_.wait_for(lock, timeout, [&] { return found() || ended_; }) && found();
}

bool Child::seen(std::string_view needle) {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::unique_ptr<LocalPeers> LocalPeers::start() {
  auto peers = std::make_unique<LocalPeers>();
  peers->dir_ = std::make_unique<TempDir>();
  if (peers->dir_->path().empty() || !make_certificates(peers->dir_->path())) return nullptr;
  peers->ca_file_ = peers->dir_->file("ca.pem");
  peers->child_ = Child::spawn({"python3", NIMBET_PEER_SCRIPT, peers->dir_->path()});
  if (!peers->child_) return nullptr;
  // The script's first line announces its ports, so waiting for it also delays the return until
  // the script has reported them.
  std::string first = peers->child_->line(std::chrono::seconds(20));
  if (!first.starts_with("ports ")) return nullptr;
  // Skips the six characters of "ports ". With "ports http=8001 ws=8002" the loop stores http as
  // 8001 and ws as 8002; items without "=" are ignored.
  std::istringstream in(first.substr(6));
  std::string item;
  while (in >> item) {
    auto eq = item.find('=');
    if (eq != std::string::npos) peers->ports_[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
  }
  return peers;
}

int LocalPeers::port(const std::string& name) const {
  auto it = ports_.find(name);
  // 0 stands for an unknown listener, and url puts that 0 into its result.
  return it == ports_.end() ? 0 : it->second;
}

// Any listener name other than "http", "ws" and "wss" gets the https scheme, which lets several
// TLS listeners have names of their own.
std::string LocalPeers::url(const std::string& listener, std::string_view path) const {
  std::string scheme = listener == "http"  ? "http"
                       : listener == "ws"  ? "ws"
                       : listener == "wss" ? "wss"
                                           : "https";
  return scheme + "://127.0.0.1:" + std::to_string(port(listener)) + std::string(path);
}

std::unique_ptr<Proxy> Proxy::start(const std::string& dir) {
  std::unique_ptr<Proxy> p(new Proxy());
  p->port_ = free_port();
  p->log_file_ = dir + "/tinyproxy-" + std::to_string(p->port_) + ".log";
  std::string conf = dir + "/tinyproxy-" + std::to_string(p->port_) + ".conf";
  if (!write_file(conf, "Port " + std::to_string(p->port_) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                            p->log_file_ + "\"\nLogLevel Connect\nMaxClients 50\n")) {
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The -d option keeps tinyproxy in the foreground, so pid_ remains the process that the
  // destructor must stop.
  std::vector<std::string> argv = {"tinyproxy", "-d", "-c", conf};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = ::posix_spawnp(&p->pid_, "tinyproxy", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return nullptr;
  // A successful spawn does not mean the proxy is listening yet, so this polls up to 500 times
  // with 10 ms pauses, about five seconds. If it never accepts, returning null destroys p, which
  // stops the process.
  for (int i = 0; i < 500 && !accepts(p->port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!accepts(p->port_)) return nullptr;
  return p;
}

Proxy::~Proxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    reap(pid_, std::chrono::seconds(5));
  }
}

// Reads the whole log file afresh on each call, so later calls include entries written since.
std::string Proxy::log() const {
  std::ifstream in(log_file_);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Binds to loopback with port 0, which makes the kernel choose an unused port, then reads the
// choice back with getsockname. The socket is closed before returning, so the port is not
// reserved. Returns 0 on failure.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace nimbet::transport::testing
