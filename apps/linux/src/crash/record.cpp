// Crash record parsing and libdw symbolisation.
#include "crash/record.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>

#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbet::crash {

namespace {

// In base 10 the whole field must be digits with an optional minus sign, so trailing text, an
// empty field or a value beyond 64 signed bits gives nothing rather than a partial number.
std::optional<std::int64_t> number(std::string_view s, int base = 10) {
  if (base == 16) {
    if (!s.starts_with("0x")) return std::nullopt;
    s.remove_prefix(2);
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // `from_chars` stops without error at the first foreign character: "12ab" would yield 12, so the
  // end pointer must also have reached the end of the field.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Takes hex with or without "0x", since the ranges in a memory map are bare. Unsigned, so that
// addresses in the upper half of the 64-bit space fit.
std::optional<std::uint64_t> unsigned_hex(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string path;
  bool same_file = false;  // the file at `path` is still the one that was mapped
  // Points into the text given to `parse_maps`, which must outlive the mapping.
  std::string_view line;
};

// Splits off the next blank-separated field.
std::string_view field(std::string_view& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(b);
  std::size_t e = s.find(' ');
  std::string_view f = s.substr(0, e);
  s = e == std::string_view::npos ? std::string_view{} : s.substr(e);
  return f;
}

// Keeps just the mappings backed by an absolute path: anonymous memory and entries such as [stack]
// are skipped, as are lines whose range or inode does not parse. From "1000-3000 r-xp 0 08:01 42
// /lib/a.so" it takes start 0x1000, end 0x3000 (exclusive) and inode 42.
std::vector<Mapping> parse_maps(std::string_view maps) {
  std::vector<Mapping> out;
  while (!maps.empty()) {
    std::size_t eol = maps.find('\n');
    std::string_view line = maps.substr(0, eol);
    maps = eol == std::string_view::npos ? std::string_view{} : maps.substr(eol + 1);
    std::string_view rest = line;
    std::string_view range = field(rest);
    field(rest);  // permissions
    field(rest);  // offset
    field(rest);  // device
    std::string_view inode = field(rest);
    // The path is the rest of the line and not one more field, because it may contain blanks
    // itself.
    std::size_t p = rest.find_first_not_of(' ');
    std::string_view path = p == std::string_view::npos ? std::string_view{} : rest.substr(p);
    std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || !path.starts_with('/')) continue;
    auto start = unsigned_hex(range.substr(0, dash));
    auto end = unsigned_hex(range.substr(dash + 1));
    auto ino = number(inode);
    if (!start || !end || !ino) continue;
    Mapping m{*start, *end, std::string(path), false, line};
    if (!path.ends_with(" (deleted)")) {
      struct stat st {};
      // An equal path is not enough: an upgrade may have put a new file there, whose symbols would
      // not fit the recorded addresses. A failed `stat` leaves the flag false.
      m.same_file = ::stat(m.path.c_str(), &st) == 0 && static_cast<std::int64_t>(st.st_ino) == *ino;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                &std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// Separate debug information only from this machine's build-id folder: the library's standard
// lookup would also ask a debuginfod server over the network when one is configured.
int find_local_debuginfo(Dwfl_Module* mod, void**, const char*, Dwarf_Addr, const char*, const char*,
                         GElf_Word, char** debuginfo_file_name) {
  const unsigned char* bits = nullptr;
  GElf_Addr vaddr = 0;
  int len = dwfl_module_build_id(mod, &bits, &vaddr);
  if (len < 2) return -1;
  static constexpr char digits[] = "0123456789abcdef";
  std::string path = "/usr/lib/debug/.build-id/";
  // The first byte names the folder and the rest the file: an id of ab cd ef gives
  // "ab/cdef.debug".
  for (int i = 0; i < len; ++i) {
    path += digits[bits[i] >> 4];
    path += digits[bits[i] & 0xf];
    if (i == 0) path += '/';
  }
  path += ".debug";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  *debuginfo_file_name = ::strdup(path.c_str());
  return fd;
}

struct DwflDeleter {
  void operator()(Dwfl* d) const { dwfl_end(d); }
};

}  // namespace

std::optional<CrashRecord> parse_crash_record(std::string_view text) {
  constexpr std::string_view magic = "nimbet crash record 1\n";
  if (!text.starts_with(magic)) return std::nullopt;
  text.remove_prefix(magic.size());
  std::size_t maps_at = text.find("\nmaps\n");
  if (maps_at == std::string_view::npos || !text.ends_with("\nend\n")) return std::nullopt;
  CrashRecord r;
  // The "\nmaps\n" marker is 6 characters long. Dropping 4 at the end removes "end\n" but keeps
  // the newline before it, so the last map line stays terminated; with an empty map both markers
  // share that newline and the length is 0.
  r.maps = std::string(text.substr(maps_at + 6, text.size() - 4 - (maps_at + 6)));
  std::string_view head = text.substr(0, maps_at + 1);
  bool have_signal = false;
  while (!head.empty()) {
    std::size_t eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 1);
    std::size_t sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    std::string_view value = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    // Only the signal is essential: a bad one refuses the record, while a bad code, address or
    // time becomes 0, a bad frame is dropped and an unknown key is ignored.
    if (key == "signal") {
      auto v = number(value);
      if (!v) return std::nullopt;
      r.signal = static_cast<int>(*v);
      have_signal = true;
    } else if (key == "code") {
      r.code = static_cast<int>(number(value).value_or(0));
    } else if (key == "address") {
      r.fault_address = unsigned_hex(value).value_or(0);
    } else if (key == "time") {
      r.time = number(value).value_or(0);
    } else if (key == "release") {
      r.release = std::string(value);
    } else if (key == "environment") {
      r.environment = std::string(value);
    } else if (key == "frame") {
      if (auto a = unsigned_hex(value)) r.frames.push_back(*a);
    }
  }
  if (!have_signal) return std::nullopt;
  return r;
}

std::vector<Frame> symbolise(const std::vector<std::uint64_t>& addresses, std::string_view maps) {
  std::vector<Mapping> mappings = parse_maps(maps);

  // libdw sees only the mappings of files that are still the ones the process had mapped.
  std::string usable;
  for (const auto& m : mappings) {
    if (!m.same_file) continue;
    usable += m.line;
    usable += '\n';
  }
  static const Dwfl_Callbacks callbacks = {
      .find_elf = dwfl_linux_proc_find_elf,
      .find_debuginfo = find_local_debuginfo,
      .section_address = nullptr,
      .debuginfo_path = nullptr,
  };
  // Without a session the loop below still gives each frame its address and, where a mapping
  // matches, its module.
  std::unique_ptr<Dwfl, DwflDeleter> dwfl(usable.empty() ? nullptr : dwfl_begin(&callbacks));
  if (dwfl) {
    dwfl_report_begin(dwfl.get());
    if (FILE* f = ::fmemopen(usable.data(), usable.size(), "r")) {
      dwfl_linux_proc_maps_report(dwfl.get(), f);
      std::fclose(f);
    }
    dwfl_report_end(dwfl.get(), nullptr, nullptr);
  }

  std::vector<Frame> frames;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    Frame f;
    f.address = addresses[i];
    const Mapping* m = nullptr;
    for (const auto& candidate : mappings) {
      if (f.address >= candidate.start && f.address < candidate.end) {
        m = &candidate;
        break;
      }
    }
    if (m) f.module = m->path;
    if (m && m->same_file && dwfl && f.address > 0) {
      // A return address points past its call and may already belong to the next line or, after a
      // call that never returns, to the next function. For i = 1, 0x4015 is looked up as 0x4014,
      // while the frame keeps 0x4015.
      Dwarf_Addr lookup = i == 0 ? f.address : f.address - 1;
      if (Dwfl_Module* mod = dwfl_addrmodule(dwfl.get(), lookup)) {
        GElf_Off offset = 0;
        GElf_Sym sym;
        if (const char* name = dwfl_module_addrinfo(mod, lookup, &offset, &sym, nullptr, nullptr, nullptr)) {
          f.function = demangle(name);
        }
        // Looked up apart from the name: a module with a symbol table but no line information
        // yields a function without file and line.
        if (Dwfl_Line* line = dwfl_module_getsrc(mod, lookup)) {
          int lineno = 0;
          if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr)) {
            f.file = file;
            f.line = lineno;
          }
        }
      }
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace nimbet::crash
