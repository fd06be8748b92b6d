// The media-session stand-in: answers the now-playing reading and volume a test sets, records
// the recent transport commands (runtime::kRecentRecordsKept at most: a desktop without a session
// bus runs on it) and answers the scripted handled flag. With nothing set there is no
// session, so commands are not handled: what a machine without a player shows.
#pragma once

#include <mutex>
#include <vector>

#include "platform/media_session.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

class StandinMediaSession final : public MediaSession {
 public:
  std::optional<NowPlaying> now_playing() override;
  bool transport(TransportCommand command) override;
  std::optional<std::uint8_t> volume_percent() override;
  std::string_view backend_name() const override { return "standin"; }

  void set_now_playing(std::optional<NowPlaying> playing);
  void set_volume_percent(std::optional<std::uint8_t> percent);
  void set_transport_handled(bool handled);
  std::vector<TransportCommand> transports() const;
  int reads() const;

 private:
  mutable std::mutex mutex_;
  std::optional<NowPlaying> playing_;
  std::optional<std::uint8_t> volume_;
  bool transport_handled_ = false;
  runtime::RecentRecords<TransportCommand> transports_;
  int reads_ = 0;
};

}  // namespace tessarix::platform
