// The computer's clipboard on X: the CLIPBOARD selection, read and owned through Xlib on a thread
// of its own with its own display connection and an invisible window. That thread answers other
// programs' paste requests (TARGETS, TIMESTAMP, UTF8_STRING, text/plain;charset=utf-8, STRING;
// large texts incrementally), learns of every new owner through XFixes, and fetches the new
// owner's text while the clipboard is being read, bounded in size before anything is read and
// in time at every wait. Callers never wait on another program: a read answers what has been
// fetched so far, a write waits only for the display to confirm the ownership.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clipboard.h"

namespace tessarix::platform {

class X11Clipboard final : public Clipboard {
 public:
  // Opens `display_name` (DISPLAY when empty), which must have the XFixes extension, and starts
  // the selection thread. The reason when the display cannot be used.
  static std::expected<std::shared_ptr<X11Clipboard>, std::string> open(
      const std::string& display_name = {});
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::expected<std::optional<std::string>, std::string> read_text(std::size_t max_bytes) override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::string_view backend_name() const override { return "x11"; }

  const std::string& display_name() const { return display_name_; }

  class Session;  // one display connection and its thread

 private:
  X11Clipboard(std::string display_name, std::unique_ptr<Session> session);
  // The live session; a lost connection is opened again, at most once per retry interval.
  std::expected<Session*, std::string> session();

  std::string display_name_;
  std::mutex mutex_;
  std::unique_ptr<Session> session_;
  std::chrono::steady_clock::time_point last_attempt_;
};

}  // namespace tessarix::platform
