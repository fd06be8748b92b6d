// The state snapshot and its parts (now playing, lyrics, system metrics, OBS status) that devices
// receive in "state.snapshot" and "state.patch". They are only ever written as JSON values, so
// their keys go out in byte order. The deck and device records come from their own headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/deck_records.h"
#include "records/device_records.h"
#include "records/record.h"

namespace tessarix::records {

struct SystemState {
  float cpu_percent = 0;
  std::uint64_t memory_used_bytes = 0;
  std::uint64_t memory_total_bytes = 0;
  float memory_percent = 0;
  std::uint64_t network_rx_bytes_per_sec = 0;
  std::uint64_t network_tx_bytes_per_sec = 0;
  std::optional<float> cpu_temperature_celsius;
  std::optional<float> gpu_temperature_celsius;
  std::optional<float> battery_percent;
  std::optional<bool> battery_is_charging;
  std::optional<std::string> power_source;
  std::string updated_at;

  friend bool operator==(const SystemState&, const SystemState&) = default;
};

template <>
inline constexpr auto record_of<SystemState> = record(
    "SystemState", field("cpuPercent", &SystemState::cpu_percent),
    field("memoryUsedBytes", &SystemState::memory_used_bytes),
    field("memoryTotalBytes", &SystemState::memory_total_bytes),
    field("memoryPercent", &SystemState::memory_percent),
    field("networkRxBytesPerSec", &SystemState::network_rx_bytes_per_sec),
    field("networkTxBytesPerSec", &SystemState::network_tx_bytes_per_sec),
    field("cpuTemperatureCelsius", &SystemState::cpu_temperature_celsius).leave_out_when_absent(),
    field("gpuTemperatureCelsius", &SystemState::gpu_temperature_celsius).leave_out_when_absent(),
    field("batteryPercent", &SystemState::battery_percent).leave_out_when_absent(),
    field("batteryIsCharging", &SystemState::battery_is_charging).leave_out_when_absent(),
    field("powerSource", &SystemState::power_source).leave_out_when_absent(),
    field("updatedAt", &SystemState::updated_at));

}  // namespace tessarix::records

namespace tessarix::records {

// Now playing, as the media subsystem last saw it.
struct MusicState {
  bool is_available = false;
  bool is_playing = false;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> artwork_asset_id;  // an artwork asset served by the server
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> position_ms;
  std::optional<std::uint8_t> volume_percent;
  std::optional<std::string> source;  // where the values come from

  friend bool operator==(const MusicState&, const MusicState&) = default;
};

// One timed line of lyrics.
struct LyricLine {
  std::uint64_t start_ms = 0;
  std::optional<std::uint64_t> end_ms;
  std::string text;

  friend bool operator==(const LyricLine&, const LyricLine&) = default;
};

struct LyricsState {
  bool is_available = false;
  std::string status;  // the lookup state as a word set by the lyrics lookup
  std::optional<std::string> source;
  std::vector<LyricLine> lines;

  friend bool operator==(const LyricsState&, const LyricsState&) = default;
};

struct ObsState {
  bool is_configured = false;
  bool is_connected = false;
  std::optional<std::string> current_scene;
  bool is_recording = false;
  bool is_streaming = false;

  friend bool operator==(const ObsState&, const ObsState&) = default;
};

// No key of these records is ever written as null: absent optional values leave their key out.
template <>
inline constexpr auto record_of<MusicState> =
    record("MusicState", field("isAvailable", &MusicState::is_available),
           field("isPlaying", &MusicState::is_playing),
           field("title", &MusicState::title).leave_out_when_absent(),
           field("artist", &MusicState::artist).leave_out_when_absent(),
           field("album", &MusicState::album).leave_out_when_absent(),
           field("artworkAssetId", &MusicState::artwork_asset_id).leave_out_when_absent(),
           field("durationMs", &MusicState::duration_ms).leave_out_when_absent(),
           field("positionMs", &MusicState::position_ms).leave_out_when_absent(),
           field("volumePercent", &MusicState::volume_percent).leave_out_when_absent(),
           field("source", &MusicState::source).leave_out_when_absent());

template <>
inline constexpr auto record_of<LyricLine> = record(
    "LyricLine", field("startMs", &LyricLine::start_ms),
    field("endMs", &LyricLine::end_ms).leave_out_when_absent(), field("text", &LyricLine::text));

template <>
inline constexpr auto record_of<LyricsState> =
    record("LyricsState", field("isAvailable", &LyricsState::is_available),
           field("status", &LyricsState::status),
           field("source", &LyricsState::source).leave_out_when_absent(),
           field("lines", &LyricsState::lines));

template <>
inline constexpr auto record_of<ObsState> = record(
    "ObsState", field("isConfigured", &ObsState::is_configured),
    field("isConnected", &ObsState::is_connected),
    field("currentScene", &ObsState::current_scene).leave_out_when_absent(),
    field("isRecording", &ObsState::is_recording), field("isStreaming", &ObsState::is_streaming));

// Everything a device sees of the computer. Each part is replaced whole by the code that owns
// it; `devices` always holds the values of the paired-device registry.
struct StateSnapshot {
  std::string desktop_platform;
  std::vector<Profile> profiles;
  std::string active_profile_id;
  MusicState music;
  LyricsState lyrics;
  SystemState system;
  ObsState obs;
  std::vector<Device> devices;
};

template <>
inline constexpr auto record_of<StateSnapshot> =
    record("StateSnapshot", field("desktopPlatform", &StateSnapshot::desktop_platform),
           field("profiles", &StateSnapshot::profiles),
           field("activeProfileId", &StateSnapshot::active_profile_id),
           field("music", &StateSnapshot::music), field("lyrics", &StateSnapshot::lyrics),
           field("system", &StateSnapshot::system), field("obs", &StateSnapshot::obs),
           field("devices", &StateSnapshot::devices));

}  // namespace tessarix::records
