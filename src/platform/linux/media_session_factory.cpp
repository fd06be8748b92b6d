// Chooses the Linux media session (MPRIS when a session bus answers, else the stand-in) and the
// mixer behind its volume (a PulseAudio server when one answers, else the stand-in mixer).
#include <cstdlib>

#include "platform/linux/mpris_media_session.h"
#include "platform/linux/pulse_system_volume.h"
#include "platform/media_session.h"
#include "platform/standin/standin_media_session.h"
#include "runtime/log.h"

namespace tessarix::platform {

std::shared_ptr<SystemVolume> make_system_volume() {
  if (auto pulse = PulseSystemVolume::connect()) {
    runtime::log("system volume: PulseAudio, the default sink");
    return pulse;
  }
  runtime::log("system volume: stand-in (no sound server answered), the volume stays unknown");
  return std::make_shared<StandinSystemVolume>();
}

std::shared_ptr<MediaSession> make_media_session() {
  auto volume = make_system_volume();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    if (auto mpris = MprisMediaSession::connect(address, volume)) {
      runtime::log("media session: MPRIS on the session bus");
      return mpris;
    }
  }
  runtime::log("media session: stand-in (no D-Bus session bus)");
  return std::make_shared<StandinMediaSession>(std::move(volume));
}

}  // namespace tessarix::platform
