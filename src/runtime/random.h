// Random bytes from the operating system's source (through OpenSSL) and version-4 UUIDs in the
// two text forms the system uses: hyphenated (identifiers, temporary names) and simple (tokens).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tessarix::runtime {

// Fills every byte, or answers OpenSSL's error text when its generator fails.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> bytes);

// Two lower-case hexadecimal digits per byte, in order.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // 36 characters, 8-4-4-4-12 lower-case hexadecimal digits.
  std::string hyphenated() const;
  // 32 lower-case hexadecimal digits.
  std::string simple() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A random UUID with the version nibble 4 and the variant bits 10 (RFC 4122).
std::expected<Uuid, std::string> new_uuid_v4();

// As new_uuid_v4, for the callers that cannot go on without one: a failing random source stops
// the program with "could not retrieve random bytes for uuid: " followed by the error.
Uuid new_uuid_v4_or_stop();

}  // namespace tessarix::runtime
