// The state snapshot in the state: its values at start, the "state.snapshot" message and the
// "state.patch" messages with the part keys that travel together, and the lyric-line comparison.
// Who changes which part, and when a patch is sent, belongs to the part's owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/deck_records.h"
#include "records/json_value.h"
#include "records/snapshot_records.h"

namespace tessarix::state {

struct CompanionState;

inline constexpr std::string_view kSnapshotMessageType = "state.snapshot";
inline constexpr std::string_view kPatchMessageType = "state.patch";
// The desktop's platform as devices see it; it never changes.
inline constexpr std::string_view kSnapshotDesktopPlatform = "windows";
inline constexpr std::string_view kStartMusicSource = "os media";
inline constexpr std::string_view kStartLyricsStatus = "not_found";

// Nothing available, nothing playing, only `source` "os media".
records::MusicState starting_music_state();
// Not available, "not_found", no source, no lines.
records::LyricsState starting_lyrics_state();
// Four false booleans and no scene.
records::ObsState starting_obs_state();

// The snapshot at start: the desktop platform, the deck, the start values of each part and the
// system part stamped `now_text` with every number 0. `devices` is left for the registry to fill.
records::StateSnapshot starting_snapshot(std::string now_text, records::StoredDeckConfig deck);

// {"state": <snapshot>, "targetToken"?: <token>, "type": "state.snapshot"}. With a target token
// only that client takes the message from the client event channel.
records::JsonValue snapshot_message(const records::StateSnapshot& snapshot,
                                    std::optional<std::string_view> target_token = std::nullopt);
// The compact text of snapshot_message, written straight from the records (the same bytes,
// without building the value first): what a session's first message and the cable send.
std::string snapshot_message_text(const records::StateSnapshot& snapshot,
                                  std::optional<std::string_view> target_token = std::nullopt);

// What a cable session sends after its phone authenticated: the current snapshot's
// {"state", "type"} text, built under the state lock.
std::string cable_snapshot_text(const CompanionState& state);

// {"state": <state_part>, "type": "state.patch"}: the generic form behind the builders below.
records::JsonValue patch_message(records::JsonObject state_part);

// The part keys that travel together, one builder per set.
// `devices`: the registry changed (pairing, revocation, reset, cable pairing, (dis)connection).
records::JsonValue devices_patch_message(const std::vector<records::Device>& devices);
// `profiles` and `activeProfileId`: the deck was saved from the desktop.
records::JsonValue deck_patch_message(const std::vector<records::Profile>& profiles,
                                      std::string_view active_profile_id);
// `music`, `obs`, `profiles` and `activeProfileId`: a deck button's actions have run.
records::JsonValue button_actions_patch_message(const records::MusicState& music,
                                                const records::ObsState& obs,
                                                const std::vector<records::Profile>& profiles,
                                                std::string_view active_profile_id);
// `profiles`: a device selected a page of its deck.
records::JsonValue page_select_patch_message(const std::vector<records::Profile>& profiles);
// `music` and `lyrics`: the media refresh found a new now-playing or lyrics state.
records::JsonValue media_patch_message(const records::MusicState& music,
                                       const records::LyricsState& lyrics);
// `music`: a media command from a device changed the now-playing state.
records::JsonValue music_patch_message(const records::MusicState& music);
// `system`: the metrics broadcast stored a new sample.
records::JsonValue system_patch_message(const records::SystemState& system);
// `obs`: the OBS client's connection, scene, recording or streaming state changed.
records::JsonValue obs_patch_message(const records::ObsState& obs);

// Same length, and each pair agrees in startMs, in the presence and value of endMs and in the
// bytes of text.
bool same_lyric_lines(const std::vector<records::LyricLine>& a,
                      const std::vector<records::LyricLine>& b);

}  // namespace tessarix::state
