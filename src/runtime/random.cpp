// RAND_bytes behind fill_random, with the UUID bit layout and its text forms.
#include "runtime/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "runtime/fatal.h"

namespace tessarix::runtime {
namespace {

constexpr std::string_view kUuidRandomFailure = "could not retrieve random bytes for uuid: ";

// The oldest queued error is the cause; the rest of the queue is dropped so that a later failure
// reports its own.
std::string take_openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "RAND_bytes failed without an OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
}

}  // namespace

std::expected<void, std::string> fill_random(std::span<std::uint8_t> bytes) {
  // RAND_bytes counts in int; larger requests go in pieces.
  constexpr std::size_t kLargestPiece = INT_MAX;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kLargestPiece);
    if (RAND_bytes(bytes.data(), static_cast<int>(piece)) != 1) {
      return std::unexpected(take_openssl_error());
    }
    bytes = bytes.subspan(piece);
  }
  return {};
}

std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  append_hex(out, bytes);
  return out;
}

std::string Uuid::hyphenated() const {
  const std::span<const std::uint8_t> all(bytes);
  std::string out;
  out.reserve(36);
  append_hex(out, all.subspan(0, 4));
  out.push_back('-');
  append_hex(out, all.subspan(4, 2));
  out.push_back('-');
  append_hex(out, all.subspan(6, 2));
  out.push_back('-');
  append_hex(out, all.subspan(8, 2));
  out.push_back('-');
  append_hex(out, all.subspan(10, 6));
  return out;
}

std::string Uuid::simple() const {
  return to_lower_hex(bytes);
}

std::expected<Uuid, std::string> new_uuid_v4() {
  Uuid uuid;
  if (auto filled = fill_random(uuid.bytes); !filled) return std::unexpected(filled.error());
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
  return uuid;
}

Uuid new_uuid_v4_or_stop() {
  auto uuid = new_uuid_v4();
  if (!uuid) stop_program(std::string(kUuidRandomFailure) + uuid.error());
  return *uuid;
}

}  // namespace tessarix::runtime
