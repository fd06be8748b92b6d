// Hands the platform's per-user data protection to the record files that keep a credential
// (computer-links.json, obs.json), which take it as records::SecretCodec so that the records
// library stays free of the platform layer. Header-only: it forwards two calls.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data_protection.h"
#include "records/secret_codec.h"

namespace tessarix::state {

class DataProtectionCodec final : public records::SecretCodec {
 public:
  explicit DataProtectionCodec(platform::DataProtection& protection) : protection_(protection) {}

  // The platform's sentence on failure; it names the key file, never the secret.
  std::expected<std::string, std::string> protect(std::string_view plain) override {
    auto stored = protection_.protect(plain);
    if (!stored) return std::unexpected(stored.error().message);
    return *std::move(stored);
  }
  std::optional<std::string> unprotect(std::string_view stored) override {
    return protection_.unprotect(stored);
  }

 private:
  platform::DataProtection& protection_;
};

}  // namespace tessarix::state
