// The computer's media session: what plays now (names, timeline, playback state, the cover the
// player offers), the transport commands (play or pause, next, previous) and the master volume.
// Trimming, the fallback reading and the timeline rules are the media capability's; backends
// only report what the player says.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::platform {

// A cover image as the player offers it; `mime_type` empty when the player names none.
struct MediaThumbnail {
  std::string bytes;
  std::string mime_type;
  friend bool operator==(const MediaThumbnail&, const MediaThumbnail&) = default;
};

// A track's timeline in microseconds, as the player reports it.
struct MediaTimeline {
  std::int64_t start_us = 0;
  std::int64_t end_us = 0;
  std::int64_t position_us = 0;
  friend bool operator==(const MediaTimeline&, const MediaTimeline&) = default;
};

// One read of the current session; texts untrimmed, each absent when the player gives none.
struct NowPlaying {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<MediaTimeline> timeline;
  bool is_playing = false;
  std::optional<MediaThumbnail> thumbnail;
  std::optional<std::string> source;  // the playing application, when the player names it
  friend bool operator==(const NowPlaying&, const NowPlaying&) = default;
};

enum class TransportCommand : std::uint8_t { play_pause, next, previous };

// Covers larger than this are not read.
inline constexpr std::size_t kMaxThumbnailBytes = 20 * 1024 * 1024;

class MediaSession {
 public:
  MediaSession() = default;
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;
  virtual ~MediaSession() = default;

  // The current session; none when there is none or it cannot be read. Blocking.
  virtual std::optional<NowPlaying> now_playing() = 0;
  // True when the current session carried the command out. Blocking.
  virtual bool transport(TransportCommand command) = 0;
  // Master volume of the default output, 0 to 100; none when unknown. Blocking.
  virtual std::optional<std::uint8_t> volume_percent() = 0;
  // "mpris", "standin".
  virtual std::string_view backend_name() const = 0;
};

// MPRIS players on the D-Bus session bus when a session bus answers, else the stand-in; the
// volume comes from the stand-in on every Linux desktop (no mixer backend yet). Logs once which
// backend it chose.
std::shared_ptr<MediaSession> make_media_session();

}  // namespace tessarix::platform
