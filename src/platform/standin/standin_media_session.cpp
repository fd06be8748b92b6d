// The scripted media session and mixer.
#include "platform/standin/standin_media_session.h"

#include <utility>

namespace tessarix::platform {

std::optional<VolumeLevel> StandinSystemVolume::volume() {
  std::lock_guard lock(mutex_);
  return level_;
}

bool StandinSystemVolume::set_volume(VolumeLevel level) {
  std::lock_guard lock(mutex_);
  if (!level_) return false;
  level_ = level;
  levels_set_.push_back(level);
  return true;
}

void StandinSystemVolume::set_level(std::optional<VolumeLevel> level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

std::vector<VolumeLevel> StandinSystemVolume::levels_set() const {
  std::lock_guard lock(mutex_);
  return levels_set_.copy();
}

StandinMediaSession::StandinMediaSession(std::shared_ptr<SystemVolume> volume)
    : volume_(volume ? std::move(volume) : std::make_shared<StandinSystemVolume>()) {}

std::optional<NowPlaying> StandinMediaSession::now_playing() {
  std::lock_guard lock(mutex_);
  ++reads_;
  return playing_;
}

bool StandinMediaSession::transport(TransportCommand command) {
  std::lock_guard lock(mutex_);
  transports_.push_back(command);
  return transport_handled_;
}

void StandinMediaSession::set_now_playing(std::optional<NowPlaying> playing) {
  std::lock_guard lock(mutex_);
  playing_ = std::move(playing);
}

void StandinMediaSession::set_transport_handled(bool handled) {
  std::lock_guard lock(mutex_);
  transport_handled_ = handled;
}

std::vector<TransportCommand> StandinMediaSession::transports() const {
  std::lock_guard lock(mutex_);
  return transports_.copy();
}

int StandinMediaSession::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace tessarix::platform
