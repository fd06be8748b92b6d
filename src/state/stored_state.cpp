// Loading the stored state at start and keeping the clipboard consent.
#include "state/stored_state.h"

#include <system_error>
#include <utility>

#include "records/json_writer.h"
#include "records/record.h"
#include "runtime/files.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/deck.h"
#include "state/snapshot.h"
#include "state/timestamp.h"

namespace tessarix::state {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

bool is_app_icon_name(std::string_view name) {
  return name.starts_with("app-icon-") && name.ends_with(".png") &&
         name.find('/') == std::string_view::npos;
}

}  // namespace

records::Device desktop_device(std::string now_text) {
  return records::Device{"desktop-dev", "Desktop UI", "desktop",   now_text,
                         now_text,      true,         std::nullopt};
}

std::expected<std::vector<records::StoredDevice>, records::JsonError> parse_paired_devices_file(
    std::string_view bytes, platform::DataProtection& protection) {
  auto devices = records::read_json_bytes<std::vector<records::StoredDevice>>(bytes);
  if (!devices) return devices;
  for (auto& stored : *devices)
    stored.token = platform::unprotect_or_plain(protection, stored.token);
  return devices;
}

std::map<std::string, IconAsset> collect_app_icon_names(const std::filesystem::path& folder) {
  std::map<std::string, IconAsset> icons;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return icons;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!is_app_icon_name(name)) continue;
    // symlink_status: links are not followed out of the folder.
    std::error_code entry_ec;
    if (!std::filesystem::is_regular_file(entry.symlink_status(entry_ec)) || entry_ec) continue;
    const auto size = entry.file_size(entry_ec);
    if (entry_ec || size > kMaxIconBytes) continue;
    auto bytes = read_whole_file(entry.path(), kMaxIconBytes);
    if (!bytes || !bytes->starts_with(kPngSignature)) continue;
    icons.emplace(name, IconAsset{std::move(*bytes), "image/png"});
  }
  return icons;
}

CompanionData load_stored_state(const std::string& desktop_token, const runtime::Clock& clock,
                                platform::DataProtection& protection,
                                const DeckActionCheck& check_action) {
  CompanionData data;
  const std::string now = timestamp_text(clock);
  data.registry.emplace(desktop_token, desktop_device(now));

  const auto folder = config_dir();
  if (folder) {
    if (auto bytes = read_store_file(*folder / kPairedDevicesFileName)) {
      if (auto stored = parse_paired_devices_file(*bytes, protection)) {
        for (auto& element : *stored)
          data.registry.insert_or_assign(std::move(element.token), std::move(element.device));
      }
    }
  }

  // The deck and the start values of the snapshot; an unreadable deck file is kept aside before
  // the first save replaces it.
  DeckAtStart deck = load_deck_at_start(folder, check_action);
  data.snapshot = starting_snapshot(now, std::move(deck.deck));
  data.deck_file_unreadable = deck.file_unreadable;

  if (folder) data.icon_assets = collect_app_icon_names(*folder / kDeckIconsFolderName);

  data.snapshot.devices.reserve(data.registry.size());
  for (const auto& [token, device] : data.registry) data.snapshot.devices.push_back(device);
  return data;
}

bool read_clipboard_sharing_consent() {
  const auto folder = config_dir();
  if (!folder) return false;
  const auto bytes = read_store_file(*folder / kPrivacyFileName);
  if (!bytes) return false;
  const auto value = records::parse_json_value_bytes(*bytes);
  if (!value) return false;
  const records::JsonValue* consent = value->get("clipboardSharing");
  if (consent == nullptr || !consent->is_bool()) return false;
  return *consent->as_bool();
}

std::expected<bool, std::string> set_clipboard_sharing_enabled(ClipboardBridge& bridge,
                                                               bool wanted) {
  if (!wanted) set_clipboard_consent(bridge, false);
  const auto folder = config_dir();
  if (!folder) return std::unexpected(std::string(kConfigDirUnavailable));
  if (auto made = runtime::make_private_folder(*folder); !made) {
    return std::unexpected(io_error_text(made.error()));
  }
  const std::string text = records::to_compact_text(
      records::JsonValue(records::JsonObject{{"clipboardSharing", wanted}}));
  if (auto written = write_file_atomically(*folder / kPrivacyFileName, text); !written) {
    return std::unexpected(io_error_text(written.error()));
  }
  set_clipboard_consent(bridge, wanted);
  return wanted;
}

}  // namespace tessarix::state
