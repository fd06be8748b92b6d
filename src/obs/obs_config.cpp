// obs.json through the records' reader and writer, with the state's data protection as the codec
// of the password, and the SHA-256 authentication text.
#include "obs/obs_config.h"

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "obs/base64_text.h"
#include "obs/obs_commands.h"
#include "runtime/files.h"
#include "state/config_folder.h"
#include "state/data_protection_codec.h"
#include "state/wiring.h"

namespace tessarix::obs {
namespace {

std::string sha256_base64(std::string_view first, std::string_view second) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Only an allocation failure makes these fail; the digest then stays empty, which no OBS accepts.
  const bool hashed = context != nullptr &&
                      EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                      EVP_DigestUpdate(context, first.data(), first.size()) == 1 &&
                      EVP_DigestUpdate(context, second.data(), second.size()) == 1 &&
                      EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
  EVP_MD_CTX_free(context);
  if (!hashed) return {};
  return encode_base64(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace

records::ObsConfig load_obs_config(platform::DataProtection& protection) {
  const auto folder = state::config_dir();
  if (!folder) return {};
  auto bytes = state::read_whole_file(*folder / records::kObsConfigFileName);
  if (!bytes) return {};
  state::DataProtectionCodec codec(protection);
  auto config = records::parse_obs_config_file(*bytes, codec);
  if (!config) return {};
  return *std::move(config);
}

std::expected<void, std::string> save_obs_config_file(const records::ObsConfig& config,
                                                      platform::DataProtection& protection) {
  const auto folder = state::config_dir();
  if (!folder) return std::unexpected(std::string(kConfigDirUndetermined));
  (void)runtime::make_private_folder(*folder);  // the write below reports a folder not made
  state::DataProtectionCodec codec(protection);
  auto text = records::write_obs_config_pretty(config, codec);
  if (!text) return std::unexpected(std::string(kSerializeObsConfigFailed) + text.error());
  auto written = state::write_file_atomically(*folder / records::kObsConfigFileName, *text);
  if (!written) {
    return std::unexpected(std::string(kWriteObsConfigFailed) +
                           state::io_error_text(written.error()));
  }
  return {};
}

records::ObsConfigView get_obs_config(const state::CompanionState& state) {
  return records::obs_config_view_of(load_obs_config(*state.data_protection));
}

std::expected<void, std::string> save_obs_config(const state::CompanionState& state,
                                                 records::ObsConfig config, StoredPassword stored) {
  // Desktop commands of this kind run one at a time on the thread that delivers them, so nothing
  // writes obs.json between this read and the write below. A typed password always wins.
  if (stored == StoredPassword::keep && !config.password) {
    config.password = load_obs_config(*state.data_protection).password;
  }
  if (auto saved = save_obs_config_file(config, *state.data_protection); !saved) return saved;
  const auto& slot = state.wiring->obs_commands;
  if (const ObsCommandSender* sender = slot ? slot->sender() : nullptr) {
    (void)sender->send(UpdateConfig{config});  // a client that has ended needs no settings
  }
  return {};
}

std::string obs_auth_string(std::string_view password, std::string_view salt,
                            std::string_view challenge) {
  const std::string secret = sha256_base64(password, salt);
  return sha256_base64(secret, challenge);
}

}  // namespace tessarix::obs
