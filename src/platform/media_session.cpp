// The process-wide media session slot.
#include "platform/media_session.h"

#include <mutex>
#include <utility>

namespace tessarix::platform {
namespace {

struct SessionSlot {
  std::mutex mutex;
  std::shared_ptr<MediaSession> session;
};

SessionSlot& slot() {
  static SessionSlot instance;
  return instance;
}

}  // namespace

std::shared_ptr<MediaSession> media_session() {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  if (!shared.session) shared.session = make_media_session();
  return shared.session;
}

void set_media_session(std::shared_ptr<MediaSession> session) {
  auto& shared = slot();
  std::lock_guard lock(shared.mutex);
  shared.session = std::move(session);
}

}  // namespace tessarix::platform
