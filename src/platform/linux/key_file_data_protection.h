// Data protection on Linux: AES-256-GCM under a random per-user key kept in a key file of its own,
// outside the configuration folder, so that a copy of the configuration folder carries no secret.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/data_protection.h"

namespace tessarix::platform {

// Protected form: "tpx1:" then standard base64 (padded) of nonce (12 bytes) || ciphertext || tag
// (16 bytes). The prefix names the layout, so a later layout can be told apart and read as well.
inline constexpr std::string_view kKeyFileProtectedPrefix = "tpx1:";

class KeyFileDataProtection final : public DataProtection {
 public:
  // `key_path` is the key file. Nothing is touched until first use: protect creates the key file
  // (and its folder) when there is none yet, unprotect only ever reads it. An empty path (no
  // per-user data folder) makes every protect fail with key_unavailable.
  explicit KeyFileDataProtection(std::filesystem::path key_path);
  ~KeyFileDataProtection() override;

  std::expected<std::string, ProtectError> protect(std::string_view plain) override;
  std::optional<std::string> unprotect(std::string_view stored) override;

 private:
  struct Key;
  enum class KeyUse : std::uint8_t { read_existing, create_when_missing };

  // The key, read or created once and then kept for the life of this object. A failure is not
  // kept: the next call tries the file again, so a repaired key file is picked up.
  std::expected<const Key*, ProtectError> loaded_key(KeyUse use);

  const std::filesystem::path key_path_;
  std::mutex key_mutex_;
  // Set once under key_mutex_ and never changed or freed before destruction, so the pointer that
  // loaded_key hands out stays valid without the lock.
  std::unique_ptr<const Key> key_;
};

// The key file for a user whose environment holds these values (null when unset):
// $XDG_DATA_HOME/tessarix/data-protection.key, else
// $HOME/.local/share/tessarix/data-protection.key. Empty or relative values are ignored, as the XDG
// base directory rules ask; none when neither variable gives a folder.
std::optional<std::filesystem::path> data_protection_key_path(const char* xdg_data_home,
                                                              const char* home);

}  // namespace tessarix::platform
