// The system-gesture worker "tessarix-system-gesture": a queue of two key words that the
// trackpad's system gestures hand over without waiting, and the thread that performs them. This
// desktop performs neither system space key: each word is logged as unavailable.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tessarix::trackpad {

inline constexpr std::size_t kSystemGestureQueueCapacity = 2;
inline constexpr std::string_view kSystemSpaceLeft = "system_space_left";
inline constexpr std::string_view kSystemSpaceRight = "system_space_right";
inline constexpr std::string_view kSystemGestureFailed = "trackpad system gesture failed: ";
inline constexpr std::string_view kSystemKeyUnavailable =
    "system key is unavailable on this platform: ";

// The queue of the worker, made once by the program's wiring (a test makes its own). The thread
// starts at the first word; the queue closes when this goes, and the thread then ends.
class SystemGestureWorker {
 public:
  SystemGestureWorker();
  ~SystemGestureWorker();
  SystemGestureWorker(const SystemGestureWorker&) = delete;
  SystemGestureWorker& operator=(const SystemGestureWorker&) = delete;

  // Starts the worker on first use and offers it one of the two words without waiting. A full
  // queue drops the word and still answers true; false for any other word or when the worker
  // cannot take words any more.
  bool offer(std::string_view key);

  struct Queue;

 private:
  // Shared with the thread: it may still wait on the queue after this is gone.
  std::shared_ptr<Queue> queue_;
  std::once_flag started_;
};

// What the worker does with one word: this desktop has no system space keys.
std::expected<void, std::string> perform_system_space_key(std::string_view key);

}  // namespace tessarix::trackpad
