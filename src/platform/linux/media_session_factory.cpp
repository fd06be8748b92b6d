// Chooses the Linux media session: MPRIS when a session bus answers, else the stand-in.
#include <cstdlib>

#include "platform/linux/mpris_media_session.h"
#include "platform/media_session.h"
#include "platform/standin/standin_media_session.h"
#include "runtime/log.h"

namespace tessarix::platform {

std::shared_ptr<MediaSession> make_media_session() {
  auto standin = std::make_shared<StandinMediaSession>();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    if (auto mpris = MprisMediaSession::connect(address, standin)) {
      runtime::log("media session: MPRIS on the session bus");
      return mpris;
    }
  }
  runtime::log("media session: stand-in (no D-Bus session bus)");
  return standin;
}

}  // namespace tessarix::platform
