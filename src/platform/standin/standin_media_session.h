// The media-session stand-in: answers the now-playing reading a test sets, records the recent
// transport commands (runtime::kRecentRecordsKept at most: a desktop without a session bus runs
// on it) and answers the scripted handled flag. With nothing set there is no session, so commands
// are not handled: what a machine without a player shows. The volume is the mixer it is given,
// the stand-in mixer when none is.
//
// The stand-in mixer knows no volume until a test gives it one; from then on it is a mixer that
// takes every level it is set to and keeps the recent ones it was asked for. A machine without a
// sound server runs on it, unknowing: its volume stays absent and its keys change nothing here.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/media_session.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

class StandinSystemVolume final : public SystemVolume {
 public:
  std::optional<VolumeLevel> volume() override;
  bool set_volume(VolumeLevel level) override;
  std::string_view backend_name() const override { return "standin"; }

  // None: a machine without a mixer (reads none, refuses every change).
  void set_level(std::optional<VolumeLevel> level);
  std::vector<VolumeLevel> levels_set() const;

 private:
  mutable std::mutex mutex_;
  std::optional<VolumeLevel> level_;
  runtime::RecentRecords<VolumeLevel> levels_set_;
};

class StandinMediaSession final : public MediaSession {
 public:
  explicit StandinMediaSession(std::shared_ptr<SystemVolume> volume = nullptr);

  std::optional<NowPlaying> now_playing() override;
  bool transport(TransportCommand command) override;
  std::optional<VolumeLevel> volume() override { return volume_->volume(); }
  bool set_volume(VolumeLevel level) override { return volume_->set_volume(level); }
  std::string_view backend_name() const override { return "standin"; }

  void set_now_playing(std::optional<NowPlaying> playing);
  void set_transport_handled(bool handled);
  std::vector<TransportCommand> transports() const;
  int reads() const;

 private:
  std::shared_ptr<SystemVolume> volume_;
  mutable std::mutex mutex_;
  std::optional<NowPlaying> playing_;
  bool transport_handled_ = false;
  runtime::RecentRecords<TransportCommand> transports_;
  int reads_ = 0;
};

}  // namespace tessarix::platform
