// Now playing and transport control through MPRIS players (org.mpris.MediaPlayer2.*) on a D-Bus
// bus, with GDBus. The volume is the mixer's it is given: a player's own volume is not the
// computer's.
#pragma once

#include <memory>
#include <string>

#include "platform/media_session.h"

namespace tessarix::platform {

// Every D-Bus call waits at most this long: a player that hangs must not hold a pool thread.
inline constexpr int kMprisCallTimeoutMs = 2000;

class MprisMediaSession final : public MediaSession {
 public:
  // Connects to the bus at `bus_address` (the session bus when empty); none when no bus answers.
  static std::shared_ptr<MprisMediaSession> connect(std::string bus_address,
                                                    std::shared_ptr<SystemVolume> volume_source);
  ~MprisMediaSession() override;

  std::optional<NowPlaying> now_playing() override;
  bool transport(TransportCommand command) override;
  std::optional<VolumeLevel> volume() override;
  bool set_volume(VolumeLevel level) override;
  std::string_view backend_name() const override { return "mpris"; }

  struct Connection;

 private:
  MprisMediaSession(std::unique_ptr<Connection> connection,
                    std::shared_ptr<SystemVolume> volume_source);

  std::unique_ptr<Connection> connection_;
  std::shared_ptr<SystemVolume> volume_source_;
};

}  // namespace tessarix::platform
