// The rules between the media session and the now-playing panel.
#include "media/now_playing.h"

#include <algorithm>
#include <array>
#include <limits>

#include "media/text_rules.h"
#include "platform/input_injection.h"

namespace tessarix::media {
namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (__builtin_sub_overflow(a, b, &result)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return result;
}

void apply_timeline(const platform::MediaTimeline& timeline, MediaReading& reading) {
  if (timeline.start_us >= timeline.end_us) return;
  const std::int64_t length = saturating_sub(timeline.end_us, timeline.start_us);
  reading.duration_ms = static_cast<std::uint64_t>(length / 1000);
  if (timeline.position_us < timeline.start_us) {
    reading.position_ms = 0;
    return;
  }
  const std::int64_t into =
      std::min(saturating_sub(timeline.position_us, timeline.start_us), length);
  reading.position_ms = static_cast<std::uint64_t>(into / 1000);
}

bool press_volume_key(platform::InputInjector& injector, std::uint16_t virtual_key) {
  const std::array strokes{
      platform::KeyStroke{.virtual_key = virtual_key, .extended = false, .down = true},
      platform::KeyStroke{.virtual_key = virtual_key, .extended = false, .down = false}};
  return injector.send_key_strokes(strokes).accepted == strokes.size();
}

bool change_volume(platform::MediaSession& session, std::string_view command) {
  const auto now = session.volume();
  if (!now) return false;
  const auto next = volume_after_key(*now, command);
  return next && session.set_volume(*next);
}

}  // namespace

MediaReading media_reading_of(const std::optional<platform::NowPlaying>& playing,
                              std::optional<std::uint8_t> volume_percent) {
  MediaReading reading;
  reading.volume_percent = volume_percent;
  if (!playing) return reading;
  // Nothing more is taken from a session whose title is blank.
  reading.title = trimmed_or_none(playing->title);
  if (!reading.title) return reading;
  reading.is_available = true;
  reading.is_playing = playing->is_playing;
  reading.artist = trimmed_or_none(playing->artist);
  reading.album = trimmed_or_none(playing->album);
  if (playing->timeline) apply_timeline(*playing->timeline, reading);
  if (playing->thumbnail && !playing->thumbnail->bytes.empty() &&
      playing->thumbnail->bytes.size() <= platform::kMaxThumbnailBytes) {
    platform::MediaThumbnail cover = *playing->thumbnail;
    const std::string_view type = trim_white_space(cover.mime_type);
    cover.mime_type =
        type.starts_with("image/") ? std::string(type) : sniff_image_mime(cover.bytes);
    reading.thumbnail = std::move(cover);
  }
  if (const auto source = trimmed_or_none(playing->source)) reading.source = *source;
  return reading;
}

MediaReading read_media_state(platform::MediaSession& session) {
  return media_reading_of(session.now_playing(), session.volume_percent());
}

MediaReading empty_media_state(platform::MediaSession& session) {
  return media_reading_of(std::nullopt, read_system_volume(session));
}

std::optional<std::uint8_t> read_system_volume(platform::MediaSession& session) {
  const auto percent = session.volume_percent();
  if (!percent) return std::nullopt;
  return std::min<std::uint8_t>(*percent, 100);
}

std::optional<platform::VolumeLevel> volume_after_key(platform::VolumeLevel now,
                                                      std::string_view command) {
  const int percent = std::min<int>(now.percent, 100);
  if (command == "volume_up") {
    return platform::VolumeLevel{
        .percent = static_cast<std::uint8_t>(std::min(percent + kVolumeKeyStep, 100)),
        .muted = false};
  }
  if (command == "volume_down") {
    return platform::VolumeLevel{
        .percent = static_cast<std::uint8_t>(std::max(percent - kVolumeKeyStep, 0)),
        .muted = false};
  }
  if (command == "mute") {
    return platform::VolumeLevel{.percent = static_cast<std::uint8_t>(percent),
                                 .muted = !now.muted};
  }
  return std::nullopt;
}

bool send_media_command(platform::MediaSession& session, platform::InputInjector& injector,
                        std::string_view command) {
  if (command == "volume_up") {
    return change_volume(session, command) || press_volume_key(injector, kVirtualKeyVolumeUp);
  }
  if (command == "volume_down") {
    return change_volume(session, command) || press_volume_key(injector, kVirtualKeyVolumeDown);
  }
  if (command == "mute") {
    return change_volume(session, command) || press_volume_key(injector, kVirtualKeyVolumeMute);
  }
  std::optional<platform::TransportCommand> transport;
  if (command == "play_pause") transport = platform::TransportCommand::play_pause;
  if (command == "next") transport = platform::TransportCommand::next;
  if (command == "previous") transport = platform::TransportCommand::previous;
  if (!transport) return false;
  return session.transport(*transport);
}

std::string sniff_image_mime(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    return "image/png";
  }
  if (bytes.size() >= 6 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")) {
    return "image/gif";
  }
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return "image/jpeg";
}

}  // namespace tessarix::media
