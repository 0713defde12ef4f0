// Real peers on 127.0.0.1 for the transport tests and the benchmark: a throw-away certificate
// authority made with the openssl command line, the servers of peer.py, and tinyproxy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace nimbet::transport::testing {

// A folder under /tmp, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Runs a shell command; true when it exits with 0.
bool run(const std::string& command);

// Writes `text` to `path`.
bool write_file(const std::string& path, std::string_view text);

// Makes in `dir`: ca.pem (the CA the tests trust), other-ca.pem, and the server certificates with
// their keys: server (127.0.0.1 and localhost, by ca), wrongname (wrong.example, by ca), otherca
// (127.0.0.1 and localhost, by other-ca).
bool make_certificates(const std::string& dir);

// A running child process with its standard input and output on pipes. Destroying it closes its
// input, waits briefly for it to end and kills it otherwise.
class Child {
 public:
  static std::unique_ptr<Child> spawn(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next output line; empty when the child closed its output or `timeout` passed.
  std::string line(std::chrono::milliseconds timeout);
  // Waits until an output line contains `needle` (lines already read count); false on timeout.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout);
  // True when an output line read so far contains `needle`.
  bool seen(std::string_view needle);
  pid_t pid() const { return pid_; }

 private:
  Child() = default;
  void read_loop();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

// The servers of peer.py with certificates of their own.
class LocalPeers {
 public:
  static std::unique_ptr<LocalPeers> start();

  int port(const std::string& name) const;
  std::string url(const std::string& listener, std::string_view path) const;
  const std::string& ca_file() const { return ca_file_; }
  const TempDir& dir() const { return *dir_; }
  Child& events() { return *child_; }

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<Child> child_;
  std::map<std::string, int> ports_;
  std::string ca_file_;
};

// tinyproxy on a free loopback port with a configuration of its own; stopped when destroyed.
class Proxy {
 public:
  static std::unique_ptr<Proxy> start(const std::string& dir);
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The proxy's log so far.
  std::string log() const;

 private:
  Proxy() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_file_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace nimbet::transport::testing
