// The X11 capture: XInput2 raw events of every input device, selected on the root window of a
// display connection that the capture's thread opens and reads, with the pointer's position
// asked of the server after each run of motion, parks made with relative warps (which the server
// reports as no input, and which keep the movement it made meanwhile), and, while asked for,
// passive grabs on the root window of the keys and buttons the watcher forwards, every other key
// and button that the server hands over while one of them is down given back to the desktop.
// Only the platform's factory and the backend's own tests use this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/input_capture.h"

namespace tessarix::platform {

class Xinput2InputCapture final : public InputCapture {
 public:
  // Checks that the display (the DISPLAY variable when `display_name` is empty) opens and has
  // XInput 2.2; fails with the reason. Watching opens its own connection on each start.
  static std::expected<std::shared_ptr<Xinput2InputCapture>, std::string> open(
      const std::string& display_name = {});

  ~Xinput2InputCapture() override;
  Xinput2InputCapture(const Xinput2InputCapture&) = delete;
  Xinput2InputCapture& operator=(const Xinput2InputCapture&) = delete;

  std::expected<void, std::string> start(CaptureWatch watch) override;
  void stop() override;
  void set_grab(bool on) override;
  bool grabbed() const override { return grabbed_; }
  std::expected<void, std::string> park_pointer(std::int32_t x, std::int32_t y) override;
  std::string_view backend_name() const override { return "xinput2"; }

  // The display's name as Xlib reports it, for the log line.
  const std::string& display_name() const { return display_name_; }

 private:
  class Session;  // one connection and its thread
  explicit Xinput2InputCapture(std::string display_name);
  // Before a session and its descriptor go.
  void forget_wake_fd();
  // Wakes the running session's thread, if any; the caller holds wake_mutex_.
  void wake_session_locked() const;
  // The park asked for since the session's thread last looked, taken by that thread.
  std::optional<CapturedPointerMove> take_park();

  std::string display_name_;
  // Guards session_ across start and stop.
  std::mutex mutex_;
  std::unique_ptr<Session> session_;
  // Written by set_grab, read by the session's thread.
  std::atomic<bool> grab_wanted_{false};
  // The session's thread alone writes it.
  std::atomic<bool> grabbed_{false};
  // The wake descriptor of the running session, -1 without one; set_grab pokes it. Its own
  // lock: set_grab runs inside handlers while stop holds mutex_ and waits for their thread.
  std::mutex wake_mutex_;
  int wake_fd_ = -1;
  // Under wake_mutex_: the latest park asked for and not yet applied.
  std::optional<CapturedPointerMove> park_wanted_;
};

}  // namespace tessarix::platform
