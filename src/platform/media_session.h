// The computer's media session: what plays now (names, timeline, playback state, the cover the
// player offers), the transport commands (play or pause, next, previous) and the master volume
// of the default output with its mute. Trimming, the fallback reading, the timeline rules and the
// volume keys' steps are the media capability's; backends only report and set what the system
// has.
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

// The default output's master volume, 0 to 100, and whether it is muted.
struct VolumeLevel {
  std::uint8_t percent = 0;
  bool muted = false;
  friend bool operator==(const VolumeLevel&, const VolumeLevel&) = default;
};

// The mixer behind the default output. Every call is bounded in time: a sound server that hangs
// answers none or false, it never holds the caller.
class SystemVolume {
 public:
  SystemVolume() = default;
  SystemVolume(const SystemVolume&) = delete;
  SystemVolume& operator=(const SystemVolume&) = delete;
  virtual ~SystemVolume() = default;

  // None when there is no mixer or it does not answer. Blocking.
  virtual std::optional<VolumeLevel> volume() = 0;
  // Sets the volume (every channel, keeping their balance) and the mute; true when the mixer
  // took both. Blocking.
  virtual bool set_volume(VolumeLevel level) = 0;
  // "pulseaudio", "standin".
  virtual std::string_view backend_name() const = 0;
};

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
  // The default output's volume and mute, through the mixer the session was given.
  virtual std::optional<VolumeLevel> volume() = 0;
  virtual bool set_volume(VolumeLevel level) = 0;
  // "mpris", "standin".
  virtual std::string_view backend_name() const = 0;

  // Master volume of the default output, 0 to 100, muted or not; none when unknown. Blocking.
  std::optional<std::uint8_t> volume_percent() {
    const auto level = volume();
    if (!level) return std::nullopt;
    return level->percent;
  }
};

// The sound server's mixer (PulseAudio, or PipeWire's pulse server) when one answers, else the
// stand-in mixer, which knows no volume. Logs once which one it chose.
std::shared_ptr<SystemVolume> make_system_volume();

// MPRIS players on the D-Bus session bus when a session bus answers, else the stand-in; the
// volume through make_system_volume(). Logs once which backends it chose.
std::shared_ptr<MediaSession> make_media_session();

}  // namespace tessarix::platform
