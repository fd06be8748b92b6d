// File helpers shared by the tests: a fresh folder per test (below $TESSARIX_TEST_TMP when set),
// removed with its contents at the end, small whole-file reads and writes, a file's permission
// bits, and an environment variable or the umask changed for one scope.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/files.h"

namespace tessarix::testing_support {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "tessarix-test") {
    const char* base_text = std::getenv("TESSARIX_TEST_TMP");
    const std::filesystem::path base = base_text != nullptr && *base_text != '\0'
                                           ? std::filesystem::path(base_text)
                                           : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::strerror(errno));
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An environment variable set (or removed, for none) for one scope and put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The process's umask for one scope, put back afterwards.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// The permission bits of `file` itself (a link's own, not its target's); ~0 when it is missing.
inline mode_t permission_bits(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return static_cast<mode_t>(~0u);
  return info.st_mode & 07777;
}

// Empty when the file cannot be read; of any size (a test's reference pictures are larger than a
// store may be). (An istreambuf_iterator copy trips a false -Wnull-dereference in optimised
// builds of libstdc++ 12.)
inline std::string contents_of(const std::filesystem::path& file) {
  return runtime::read_whole_file(file, std::numeric_limits<std::size_t>::max())
      .value_or(std::string());
}

inline void put_file(const std::filesystem::path& file, std::string_view contents) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace tessarix::testing_support
