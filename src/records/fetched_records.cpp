// The named readers and writers of the fetched documents and of obs.json and
// second-screen-mode.json; the records are declared in the header.
#include "records/fetched_records.h"

#include <utility>

#include "records/json_writer.h"

namespace tessarix::records {

std::expected<UpdateManifest, JsonError> parse_update_manifest(std::string_view bytes) {
  return read_json_bytes<UpdateManifest>(bytes);
}

std::expected<LinuxUpdateManifest, JsonError> parse_linux_update_manifest(std::string_view bytes) {
  return read_json_bytes<LinuxUpdateManifest>(bytes);
}

std::expected<ItunesSearchResponse, JsonError> parse_artwork_search_response(
    std::string_view bytes) {
  return read_json_bytes<ItunesSearchResponse>(bytes);
}

std::expected<LrclibLyrics, JsonError> parse_lyrics_response(std::string_view bytes) {
  return read_json_bytes<LrclibLyrics>(bytes);
}

std::expected<WindowsApplicationSelection, JsonError> parse_application_selection(
    std::string_view text) {
  return read_json_text<WindowsApplicationSelection>(text);
}

std::expected<ObsConfig, JsonError> parse_obs_config_file(std::string_view bytes,
                                                          SecretCodec& secrets) {
  auto config = read_json_bytes<ObsConfig>(bytes);
  if (!config) return config;
  if (config->password) config->password = unprotect_or_plain(secrets, *config->password);
  return config;
}

std::expected<std::string, JsonError> parse_second_screen_mode_file(std::string_view bytes) {
  return read_json_bytes<std::string>(bytes);
}

std::expected<std::string, std::string> write_obs_config_pretty(const ObsConfig& config,
                                                                SecretCodec& secrets) {
  ObsConfig stored = config;
  if (stored.password) {
    auto protected_password = secrets.protect(*stored.password);
    if (!protected_password) return std::unexpected(std::move(protected_password.error()));
    stored.password = *std::move(protected_password);
  }
  return to_indented_json(stored);
}

std::string write_second_screen_mode_file(std::string_view mode) {
  return write_json_string_value(mode);
}

std::string_view release_platform_word(ReleasePlatform platform) {
  return word_of(platform);
}

std::string update_status_to_json(const UpdateStatus& status) {
  return to_compact_json(status);
}

ObsConfigView obs_config_view_of(const ObsConfig& config) {
  return ObsConfigView{config.host, config.port, config.password && !config.password->empty()};
}

std::string obs_config_view_to_json(const ObsConfigView& view) {
  return to_compact_json(view);
}

std::string application_entry_to_json(const std::optional<ApplicationEntry>& entry) {
  return to_compact_json(entry);
}

}  // namespace tessarix::records
