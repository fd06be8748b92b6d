// How the record files that hold a credential (computer-links.json, obs.json) reach the per-user
// data protection without records depending on the platform layer: the file readers and writers
// take this small interface, and the state library adapts the platform's facility to it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessarix::records {

class SecretCodec {
 public:
  SecretCodec() = default;
  SecretCodec(const SecretCodec&) = delete;
  SecretCodec& operator=(const SecretCodec&) = delete;
  virtual ~SecretCodec() = default;

  // The stored form of `plain`, a text that can stand inside a JSON string; a failure is a
  // sentence for the user and never the plain text.
  virtual std::expected<std::string, std::string> protect(std::string_view plain) = 0;
  // The plain text, or none when `stored` is not a value that protect made for this user.
  virtual std::optional<std::string> unprotect(std::string_view stored) = 0;
};

// A stored value that does not unprotect is taken as the plain value itself: files written
// before protection existed still read.
inline std::string unprotect_or_plain(SecretCodec& codec, std::string_view stored) {
  if (auto plain = codec.unprotect(stored)) return *std::move(plain);
  return std::string(stored);
}

}  // namespace tessarix::records
