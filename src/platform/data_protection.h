// Per-user data protection: turns a secret (a device token, a link token, the OBS password) into a
// printable text that only this user on this computer can turn back. Where the text is kept is the
// caller's business; this facility never sees files other than its own key.
//
// How the platform layer is arranged: every OS facility has one header like this one at the top of
// src/platform, in our own words and free of OS headers and #ifdef; its backends live in
// src/platform/linux/ (one folder per OS), and a stand-in that records what it was asked lives in
// src/platform/standin/ for the tests of higher layers. Each facility has one factory,
// `make_<facility>()`, whose definition CMake picks by linking one backend folder; callers never
// ask which OS they run on.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::platform {

struct ProtectError {
  enum class Kind : std::uint8_t {
    // The per-user key cannot be read or created (no home folder, unreadable or damaged key file):
    // the user can repair it, and the key file is never replaced behind their back.
    key_unavailable,
    // The cryptographic library refused: nothing the user can repair.
    cipher_failed,
  };

  Kind kind;
  std::string message;

  friend bool operator==(const ProtectError&, const ProtectError&) = default;
};

class DataProtection {
 public:
  DataProtection() = default;
  DataProtection(const DataProtection&) = delete;
  DataProtection& operator=(const DataProtection&) = delete;
  virtual ~DataProtection() = default;

  // The protected form of `plain`: printable ASCII without quotes or backslashes, so it can stand
  // inside a JSON string as it is. A failure is an error, never the plain text.
  virtual std::expected<std::string, ProtectError> protect(std::string_view plain) = 0;

  // The plain text, or nothing when `stored` is not a value this facility protected for this user
  // (a plain value written before protection existed, a damaged value, another user's key).
  virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
};

// A stored value that does not unprotect is taken as the plain value itself, so files written
// before protection existed still read.
std::string unprotect_or_plain(DataProtection& protection, std::string_view stored);

// This platform's per-user data protection; safe to share between threads.
std::shared_ptr<DataProtection> make_data_protection();

}  // namespace tessarix::platform
