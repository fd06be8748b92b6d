// The system-gesture queue (two words at most) and its worker thread.
#include "trackpad/system_gesture.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "runtime/fatal.h"
#include "runtime/log.h"
#include "runtime/named_thread.h"
#include "trackpad/worker_priority.h"

namespace tessarix::trackpad {
namespace {

enum class SpaceKey : std::uint8_t { left, right };

std::string_view word_of(SpaceKey key) {
  return key == SpaceKey::left ? kSystemSpaceLeft : kSystemSpaceRight;
}

}  // namespace

// A fixed ring of kSystemGestureQueueCapacity words.
struct SystemGestureWorker::Queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::array<SpaceKey, kSystemGestureQueueCapacity> words{};
  std::size_t first = 0;
  std::size_t count = 0;
  bool closed = false;
};

namespace {

void run_system_gesture_worker(SystemGestureWorker::Queue& shared) {
  raise_worker_priority();
  while (true) {
    SpaceKey key{};
    {
      std::unique_lock lock(shared.mutex);
      shared.arrived.wait(lock, [&] { return shared.count > 0 || shared.closed; });
      if (shared.count == 0) return;
      key = shared.words[shared.first];
      shared.first = (shared.first + 1) % shared.words.size();
      --shared.count;
    }
    if (auto done = perform_system_space_key(word_of(key)); !done) {
      runtime::log(std::string(kSystemGestureFailed) + done.error());
    }
  }
}

}  // namespace

SystemGestureWorker::SystemGestureWorker() : queue_(std::make_shared<Queue>()) {}

SystemGestureWorker::~SystemGestureWorker() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->arrived.notify_all();
}

bool SystemGestureWorker::offer(std::string_view key) {
  SpaceKey word{};
  if (key == kSystemSpaceLeft) {
    word = SpaceKey::left;
  } else if (key == kSystemSpaceRight) {
    word = SpaceKey::right;
  } else {
    return false;
  }
  // The thread holds the queue itself: a condition variable destroyed while a thread waits on it
  // would block that thread for ever.
  std::call_once(started_, [queue = queue_] {
    auto thread = runtime::spawn_named_thread("tessarix-system-gesture",
                                              [queue] { run_system_gesture_worker(*queue); });
    if (!thread) runtime::stop_program("could not start trackpad system-gesture worker");
    thread->detach();
  });
  auto& shared = *queue_;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.closed) return false;
    // A full queue means the desktop is still busy with two gestures: a third is dropped.
    if (shared.count == shared.words.size()) return true;
    shared.words[(shared.first + shared.count) % shared.words.size()] = word;
    ++shared.count;
  }
  shared.arrived.notify_one();
  return true;
}

std::expected<void, std::string> perform_system_space_key(std::string_view key) {
  return std::unexpected(std::string(kSystemKeyUnavailable) + std::string(key));
}

}  // namespace tessarix::trackpad
