// The scripted media session.
#include "platform/standin/standin_media_session.h"

#include <utility>

namespace tessarix::platform {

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

std::optional<std::uint8_t> StandinMediaSession::volume_percent() {
  std::lock_guard lock(mutex_);
  return volume_;
}

void StandinMediaSession::set_now_playing(std::optional<NowPlaying> playing) {
  std::lock_guard lock(mutex_);
  playing_ = std::move(playing);
}

void StandinMediaSession::set_volume_percent(std::optional<std::uint8_t> percent) {
  std::lock_guard lock(mutex_);
  volume_ = percent;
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
