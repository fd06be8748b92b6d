// The registry's file, its device list and the changes made outside pairing.
#include "state/registry.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "records/record.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/departure_hooks.h"
#include "state/pairing.h"
#include "state/snapshot.h"
#include "state/stored_state.h"

namespace tessarix::state {
namespace {

// The elements of paired-devices.json: no desktop device, no live connection fields, and every
// token in its protected form. One token that cannot be protected fails the whole save.
std::expected<std::string, std::string> paired_devices_text(const DeviceRegistry& registry,
                                                            platform::DataProtection& protection) {
  std::vector<records::StoredDevice> stored;
  stored.reserve(registry.size());
  for (const auto& [token, device] : registry) {
    if (device.platform == kDesktopPlatform) continue;
    auto protected_token = protection.protect(token);
    if (!protected_token) {
      return std::unexpected(std::string(kTokenProtectionFailed) + protected_token.error().message);
    }
    stored.push_back(records::StoredDevice{
        std::move(*protected_token),
        records::Device{device.id, device.name, device.platform, device.paired_at,
                        device.last_seen_at, std::nullopt, std::nullopt}});
  }
  return records::to_indented_json(stored);
}

enum class StoredFile { missing, readable, unreadable };

StoredFile stored_file_state(const std::filesystem::path& path) {
  const auto bytes = read_whole_file(path);
  if (!bytes) {
    return bytes.error() == std::errc::no_such_file_or_directory ? StoredFile::missing
                                                                 : StoredFile::unreadable;
  }
  if (!records::read_json_bytes<std::vector<records::StoredDevice>>(*bytes)) {
    return StoredFile::unreadable;
  }
  return StoredFile::readable;
}

// The reset's check that the stored registry can be read back before it is overwritten.
std::expected<void, std::string> check_stored_registry() {
  const auto folder = config_dir();
  if (!folder) return std::unexpected(std::string(kConfigDirUnavailable));
  const auto bytes = read_whole_file(*folder / kPairedDevicesFileName);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(io_error_text(bytes.error()));
  }
  if (!records::read_json_bytes<std::vector<records::StoredDevice>>(*bytes)) {
    return std::unexpected(std::string(kRegistryUnreadable));
  }
  return {};
}

}  // namespace

bool is_still_paired(const CompanionState& state, const std::string& token) {
  auto data = state.state->lock();
  return data->registry.contains(token);
}

std::string new_device_token() {
  return runtime::new_uuid_v4_or_stop().simple() + runtime::new_uuid_v4_or_stop().simple();
}

std::expected<void, std::string> save_paired_devices(const CompanionState& state,
                                                     const CompanionData& data) {
  auto text = paired_devices_text(data.registry, *state.data_protection);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto folder = config_dir();
  if (!folder) return std::unexpected(std::string(kConfigDirUnavailable));
  const std::filesystem::path path = *folder / kPairedDevicesFileName;
  if (auto made = runtime::make_private_folder(path.parent_path()); !made) {
    return std::unexpected(io_error_text(made.error()));
  }
  // Start-up passes silently over a file it cannot read; what the user had is kept aside before
  // this save replaces it, and nothing is written when it cannot be.
  if (stored_file_state(path) == StoredFile::unreadable) {
    if (auto kept = keep_unreadable_file(path, *state.clock); !kept) {
      return std::unexpected(std::move(kept.error()));
    }
  }
  if (auto written = write_file_atomically(path, *text); !written) {
    return std::unexpected(io_error_text(written.error()));
  }
  return {};
}

void persist_device_registry(const CompanionState& state, const CompanionData& data) {
  if (auto saved = save_paired_devices(state, data); !saved) {
    runtime::log(std::string(kPersistFailurePrefix) + saved.error());
  }
}

std::vector<records::Device> collect_device_views(const DeviceRegistry& registry) {
  std::vector<records::Device> devices;
  devices.reserve(registry.size());
  for (const auto& [token, device] : registry) devices.push_back(device);
  return devices;
}

void rebuild_device_list(CompanionData& data) {
  data.snapshot.devices = collect_device_views(data.registry);
}

records::JsonValue devices_to_value(const std::vector<records::Device>& devices) {
  return records::to_json_value(devices);
}

bool touch_device_by_token(CompanionData& data, std::string_view token,
                           const runtime::Clock& clock) {
  const auto found = data.registry.find(std::string(token));
  if (found == data.registry.end()) return false;
  found->second.last_seen_at = timestamp_text(clock);
  return true;
}

bool revoke_device(const CompanionState& state, std::string_view device_id) {
  std::string token;
  std::vector<records::Device> devices;
  {
    auto data = state.state->lock();
    const auto found =
        std::find_if(data->registry.begin(), data->registry.end(), [&](const auto& entry) {
          return entry.second.id == device_id && entry.second.platform != kDesktopPlatform;
        });
    if (found == data->registry.end()) return false;
    token = found->first;
    data->registry.erase(found);
    data->live_transports.erase(token);
    std::erase_if(data->confirmed_pairings,
                  [&](const auto& entry) { return entry.second.token == token; });
    rebuild_device_list(*data);
    persist_device_registry(state, *data);
    devices = data->snapshot.devices;
  }
  if (state.gamepad) release_virtual_controller(*state.gamepad, token);
  drop_camera_source(state, token);
  end_trackpad_client_mode(state, token);
  remove_fast_lane_sessions(state, token);
  (void)state.revocations.send(token);
  broadcast_json(state, devices_patch_message(devices));
  return true;
}

std::expected<void, std::string> reset_computer_pairings(const CompanionState& state) {
  std::vector<std::string> removed;
  std::expected<void, std::string> result;
  std::vector<records::Device> devices;
  {
    auto data = state.state->lock();
    const auto check = check_stored_registry();
    for (const auto& [token, device] : data->registry) {
      if (device.platform == kComputerPlatform) removed.push_back(token);
    }
    for (const auto& token : removed) {
      data->registry.erase(token);
      data->live_transports.erase(token);
    }
    std::erase_if(data->confirmed_pairings, [](const auto& entry) {
      return entry.second.device.platform == kComputerPlatform;
    });
    data->pairing_session.reset();
    rebuild_device_list(*data);
    // An unreadable file is left as it is: the computers are removed from memory only.
    result = check ? save_paired_devices(state, *data) : check;
    devices = data->snapshot.devices;
  }
  for (const auto& token : removed) {
    release_held_input_for(state, token);
    remove_fast_lane_sessions(state, token);
    (void)state.revocations.send(token);
  }
  broadcast_json(state, devices_patch_message(devices));
  return result;
}

std::size_t count_computer_devices(const DeviceRegistry& registry) {
  return static_cast<std::size_t>(
      std::count_if(registry.begin(), registry.end(),
                    [](const auto& entry) { return entry.second.platform == kComputerPlatform; }));
}

bool is_computer_platform(std::optional<std::string_view> platform) {
  return platform && *platform == kComputerPlatform;
}

bool is_paired_computer(const CompanionState& state, const std::string& token) {
  auto data = state.state->lock();
  const auto found = data->registry.find(token);
  return found != data->registry.end() && is_computer_platform(found->second.platform);
}

std::optional<std::string> device_id_for_token(std::optional<StateGuard> held,
                                               std::string_view token) {
  if (!held) return std::nullopt;
  std::optional<std::string> id;
  const auto found = (*held)->registry.find(std::string(token));
  if (found != (*held)->registry.end()) id = found->second.id;
  held.reset();
  return id;
}

std::optional<std::string> device_id_for_owned_token(const CompanionState& state,
                                                     std::optional<std::string_view> token) {
  if (!token) return std::nullopt;
  return device_id_for_token(state.state->try_lock_unpoisoned(), *token);
}

records::JsonValue display_session_entries(std::vector<DisplaySessionRecord> sessions,
                                           const CompanionData& data) {
  records::JsonArray entries;
  entries.reserve(sessions.size());
  for (auto& session : sessions) {
    records::JsonObject entry;
    const auto found = data.registry.find(session.token);
    if (found != data.registry.end()) {
      entry.insert("deviceId", records::JsonValue(found->second.id));
      entry.insert("deviceName", records::JsonValue(found->second.name));
      entry.insert("platform", records::JsonValue(found->second.platform));
    } else {
      entry.insert("deviceId", records::JsonValue());
      entry.insert("deviceName",
                   records::JsonValue(std::move(session.device_name).value_or("USB display")));
      entry.insert("platform", records::JsonValue());
    }
    entry.insert("sessionId", records::JsonValue(std::move(session.token)));
    entry.insert("state", records::to_json_value(session.status));
    entries.push_back(records::JsonValue(std::move(entry)));
  }
  return records::JsonValue(std::move(entries));
}

}  // namespace tessarix::state
