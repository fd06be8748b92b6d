// The media reading: one read of the computer's media session turned into the values the
// now-playing panel shows (trimmed texts, timeline in milliseconds, the cover with its MIME type,
// the volume), the fallback when nothing plays, and the media and volume commands by name.
// Everything here blocks; the refresh moves it onto the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/input_injection.h"
#include "platform/media_session.h"

namespace tessarix::media {

// The source named when the session names no application.
inline constexpr std::string_view kFallbackMediaSource = "windows gsmtc";

// Windows virtual keys of the volume commands; the input injector translates them.
inline constexpr std::uint16_t kVirtualKeyVolumeMute = 173;
inline constexpr std::uint16_t kVirtualKeyVolumeDown = 174;
inline constexpr std::uint16_t kVirtualKeyVolumeUp = 175;

struct MediaReading {
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> position_ms;  // never more than duration_ms
  std::optional<platform::MediaThumbnail> thumbnail;
  std::optional<std::string> title;  // trimmed, never empty when present
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::string source = std::string(kFallbackMediaSource);
  std::optional<std::uint8_t> volume_percent;
  bool is_available = false;  // true exactly when there is a title
  bool is_playing = false;
  friend bool operator==(const MediaReading&, const MediaReading&) = default;
};

// The reading of the media session. Never fails: no session, or one without a title, gives
// empty_media_state().
MediaReading read_media_state(platform::MediaSession& session);
// The same rules over one session read; the volume is passed in.
MediaReading media_reading_of(const std::optional<platform::NowPlaying>& playing,
                              std::optional<std::uint8_t> volume_percent);
// Nothing available, nothing playing, the fallback source and the volume read afresh.
MediaReading empty_media_state(platform::MediaSession& session);
std::optional<std::uint8_t> read_system_volume(platform::MediaSession& session);

// What one press of a volume key moves, as Windows' own keys do: up and down by this many points.
inline constexpr std::uint8_t kVolumeKeyStep = 2;

// The level after one volume key ("volume_up", "volume_down", "mute") pressed at `now`: up and
// down step within 0 to 100 and unmute, mute toggles the mute alone. None for any other name.
std::optional<platform::VolumeLevel> volume_after_key(platform::VolumeLevel now,
                                                      std::string_view command);

// "volume_up", "volume_down" and "mute" change the session's mixer when it knows the volume;
// otherwise they press and release their virtual key through the input injector, for a desktop
// that listens to those keys. "play_pause", "next" and "previous" go to the media session. Names
// are compared exactly. True when the command was carried out. Blocking.
bool send_media_command(platform::MediaSession& session, platform::InputInjector& injector,
                        std::string_view command);

// "image/png", "image/gif", "image/webp" from the signature, "image/jpeg" for anything else.
std::string sniff_image_mime(std::string_view bytes);

}  // namespace tessarix::media
