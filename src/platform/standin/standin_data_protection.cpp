// The data protection stand-in's model: the marker form, the failure switches, the request log.
#include "platform/standin/standin_data_protection.h"

#include <utility>

namespace tessarix::platform {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

int hex_value(char digit) {
  const auto position = kHexDigits.find(digit);
  return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

// Only the lower-case form that marker_form writes reads back, like a real backend that knows its
// own layout and nothing else.
std::optional<std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

}  // namespace

std::string StandinDataProtection::marker_form(std::string_view plain) {
  std::string marked(kMarkerPrefix);
  marked.reserve(kMarkerPrefix.size() + plain.size() * 2);
  for (const char byte : plain) {
    marked += kHexDigits[static_cast<unsigned char>(byte) >> 4];
    marked += kHexDigits[static_cast<unsigned char>(byte) & 0xF];
  }
  return marked;
}

std::expected<std::string, ProtectError> StandinDataProtection::protect(std::string_view plain) {
  const std::lock_guard lock(mutex_);
  requests_.push_back({DataProtectionRequest::Verb::protect, std::string(plain)});
  if (protect_failure_) return std::unexpected(*protect_failure_);
  return marker_form(plain);
}

std::optional<std::string> StandinDataProtection::unprotect(std::string_view stored) {
  const std::lock_guard lock(mutex_);
  requests_.push_back({DataProtectionRequest::Verb::unprotect, std::string(stored)});
  if (unprotect_fails_) return std::nullopt;
  if (!stored.starts_with(kMarkerPrefix)) return std::nullopt;
  return decode_hex(stored.substr(kMarkerPrefix.size()));
}

void StandinDataProtection::fail_protect_with(std::optional<ProtectError> error) {
  const std::lock_guard lock(mutex_);
  protect_failure_ = std::move(error);
}

void StandinDataProtection::fail_unprotect(bool fails) {
  const std::lock_guard lock(mutex_);
  unprotect_fails_ = fails;
}

std::vector<DataProtectionRequest> StandinDataProtection::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void StandinDataProtection::clear_requests() {
  const std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace tessarix::platform
