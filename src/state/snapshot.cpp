// Start values, snapshot and patch messages, and the lyric-line comparison.
#include "state/snapshot.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "records/json_writer.h"
#include "records/record.h"
#include "records/value_text.h"
#include "state/companion_data.h"
#include "state/companion_state.h"

namespace tessarix::state {
namespace {

using records::JsonObject;
using records::JsonValue;
using records::to_json_value;

// The text is reserved to the size of the last snapshot written plus an eighth: growing a string
// of a megabyte or more by doubling costs many times the writing itself (fresh pages on every
// move), and consecutive snapshots differ little in size. A start snapshot with the default deck
// takes about 1.5 KB.
constexpr std::size_t kFirstSnapshotReserve = 4096;
std::atomic<std::size_t> last_snapshot_text_size{kFirstSnapshotReserve};

}  // namespace

records::MusicState starting_music_state() {
  records::MusicState music;
  music.source = std::string(kStartMusicSource);
  return music;
}

records::LyricsState starting_lyrics_state() {
  return records::LyricsState{false, std::string(kStartLyricsStatus), std::nullopt, {}};
}

records::ObsState starting_obs_state() {
  return records::ObsState{};
}

records::StateSnapshot starting_snapshot(std::string now_text, records::StoredDeckConfig deck) {
  records::StateSnapshot snapshot;
  snapshot.desktop_platform = std::string(kSnapshotDesktopPlatform);
  snapshot.profiles = std::move(deck.profiles);
  snapshot.active_profile_id = std::move(deck.active_profile_id);
  snapshot.music = starting_music_state();
  snapshot.lyrics = starting_lyrics_state();
  snapshot.system.updated_at = std::move(now_text);
  snapshot.obs = starting_obs_state();
  return snapshot;
}

records::JsonValue snapshot_message(const records::StateSnapshot& snapshot,
                                    std::optional<std::string_view> target_token) {
  JsonObject message{{"state", to_json_value(snapshot)}, {"type", JsonValue(kSnapshotMessageType)}};
  if (target_token) message.insert("targetToken", JsonValue(*target_token));
  return JsonValue(std::move(message));
}

// The envelope's keys in byte order: "state", "targetToken", "type".
std::string snapshot_message_text(const records::StateSnapshot& snapshot,
                                  std::optional<std::string_view> target_token) {
  std::string text;
  const std::size_t expected = last_snapshot_text_size.load(std::memory_order_relaxed);
  text.reserve(expected + expected / 8);
  text.append(R"({"state":)");
  records::append_json_value_text(text, snapshot);
  if (target_token) {
    text.append(R"(,"targetToken":)");
    records::write_json_escaped_string(text, *target_token);
  }
  text.append(R"(,"type":)");
  records::write_json_escaped_string(text, kSnapshotMessageType);
  text.push_back('}');
  last_snapshot_text_size.store(text.size(), std::memory_order_relaxed);
  return text;
}

std::string cable_snapshot_text(const CompanionState& state) {
  auto data = state.state->lock();
  return snapshot_message_text(data->snapshot);
}

records::JsonValue patch_message(records::JsonObject state_part) {
  return JsonValue(JsonObject{{"state", JsonValue(std::move(state_part))},
                              {"type", JsonValue(kPatchMessageType)}});
}

records::JsonValue devices_patch_message(const std::vector<records::Device>& devices) {
  return patch_message(JsonObject{{"devices", to_json_value(devices)}});
}

records::JsonValue deck_patch_message(const std::vector<records::Profile>& profiles,
                                      std::string_view active_profile_id) {
  return patch_message(JsonObject{{"profiles", to_json_value(profiles)},
                                  {"activeProfileId", JsonValue(active_profile_id)}});
}

records::JsonValue button_actions_patch_message(const records::MusicState& music,
                                                const records::ObsState& obs,
                                                const std::vector<records::Profile>& profiles,
                                                std::string_view active_profile_id) {
  return patch_message(JsonObject{{"music", to_json_value(music)},
                                  {"obs", to_json_value(obs)},
                                  {"profiles", to_json_value(profiles)},
                                  {"activeProfileId", JsonValue(active_profile_id)}});
}

records::JsonValue page_select_patch_message(const std::vector<records::Profile>& profiles) {
  return patch_message(JsonObject{{"profiles", to_json_value(profiles)}});
}

records::JsonValue media_patch_message(const records::MusicState& music,
                                       const records::LyricsState& lyrics) {
  return patch_message(
      JsonObject{{"music", to_json_value(music)}, {"lyrics", to_json_value(lyrics)}});
}

records::JsonValue music_patch_message(const records::MusicState& music) {
  return patch_message(JsonObject{{"music", to_json_value(music)}});
}

records::JsonValue system_patch_message(const records::SystemState& system) {
  return patch_message(JsonObject{{"system", to_json_value(system)}});
}

records::JsonValue obs_patch_message(const records::ObsState& obs) {
  return patch_message(JsonObject{{"obs", to_json_value(obs)}});
}

bool same_lyric_lines(const std::vector<records::LyricLine>& a,
                      const std::vector<records::LyricLine>& b) {
  return std::ranges::equal(a, b);
}

}  // namespace tessarix::state
