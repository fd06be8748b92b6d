// The paired-device registry: its file paired-devices.json (each token stored protected), the
// device list of the snapshot, and the changes made outside pairing (a device seen again,
// revoking one device, resetting every computer pairing). Adding devices is pairing
// (pairing.h); the live connection fields are the connection status (device_connection.h).
//
// Operations that take a CompanionData expect the caller to hold the state lock; those that take
// only the CompanionState take it themselves and never broadcast while holding it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/device_records.h"
#include "records/json_value.h"
#include "records/status_records.h"
#include "state/companion_data.h"
#include "state/companion_state.h"

namespace tessarix::state {

inline constexpr std::string_view kDesktopPlatform = "desktop";
inline constexpr std::string_view kComputerPlatform = "computer";
inline constexpr std::string_view kPersistFailurePrefix = "unable to persist paired devices: ";
inline constexpr std::string_view kRegistryUnreadable =
    "The paired-device registry cannot be read; restore it before resetting computer pairing";
// A save fails with this (and the platform's reason) rather than write a token in clear.
inline constexpr std::string_view kTokenProtectionFailed = "could not protect a device token: ";

using StateGuard = runtime::NamedLock<CompanionData>::Guard;

// True while the token is still a key of the paired-device registry; takes the state lock.
bool is_still_paired(const CompanionState& state, const std::string& token);

// A new device token: two fresh version-4 UUIDs as 32 hex digits each, joined (64 characters).
std::string new_device_token();

// Writes paired-devices.json from the registry: every entry but those of platform "desktop", in
// registry order, each token protected, without the live connection fields, as indented text
// through the atomic replace. A file that exists but does not read as a device list (one that
// start-up passed over) is first kept aside; when it cannot be, nothing is written.
std::expected<void, std::string> save_paired_devices(const CompanionState& state,
                                                     const CompanionData& data);
// save_paired_devices, printing a failure to standard error and going on.
void persist_device_registry(const CompanionState& state, const CompanionData& data);

// A copy of every Device, the desktop device included, in registry order.
std::vector<records::Device> collect_device_views(const DeviceRegistry& registry);
// Replaces the snapshot's `devices` with the registry's values.
void rebuild_device_list(CompanionData& data);
// The message form: a JSON array of Device values, absent keys left out.
records::JsonValue devices_to_value(const std::vector<records::Device>& devices);

// True after setting the entry's `lastSeenAt` to now; false for an unknown token, nothing changed.
// Nothing is rebuilt, saved or broadcast.
bool touch_device_by_token(CompanionData& data, std::string_view token,
                           const runtime::Clock& clock);

// The desktop command "revoke_device": removes the first device with this `id` that is not the
// desktop device, saves, lets the other capabilities drop the device, sends its token on the
// revocation channel once and broadcasts the device list. False when no removable device has it.
bool revoke_device(const CompanionState& state, std::string_view device_id);

// The desktop command "reset_computer_pairings": removes every device of platform "computer" and
// closes the pairing session. The file is saved only when its current contents read back; its
// error (or the save's) is the result, and the removals stand either way.
std::expected<void, std::string> reset_computer_pairings(const CompanionState& state);

// The number of entries whose platform is exactly "computer".
std::size_t count_computer_devices(const DeviceRegistry& registry);
bool is_computer_platform(std::optional<std::string_view> platform);
// True when the token is paired as a device of platform "computer". Takes the "state" lock.
bool is_paired_computer(const CompanionState& state, const std::string& token);

// The `id` registered under the token; none when it is unknown or no held lock is handed over.
// The lock is released before returning.
std::optional<std::string> device_id_for_token(std::optional<StateGuard> held,
                                               std::string_view token);
// The same, taking the lock itself; an absent token or a broken lock gives none.
std::optional<std::string> device_id_for_owned_token(const CompanionState& state,
                                                     std::optional<std::string_view> token);

// One second-screen session as the status builder hands it over: its device token, the name it
// recorded for itself (the device's model) and its status.
struct DisplaySessionRecord {
  std::string token;
  std::optional<std::string> device_name;
  records::SecondScreenStatus status;
};
// One {"deviceId", "deviceName", "platform", "sessionId", "state"} object per session, in list
// order: the device from the registry under the token, else the recorded name, else
// "USB display", with null id and platform. Called with the "state" lock held.
records::JsonValue display_session_entries(std::vector<DisplaySessionRecord> sessions,
                                           const CompanionData& data);

}  // namespace tessarix::state
