// What the iOS transport's tests share: running a test coroutine on a single-threaded context,
// a recorder of the watcher's findings and a short socket path in a fresh folder.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cable/ios_watcher.h"
#include "test_files.h"

namespace tessarix::testing_support {

// Runs `body()` (a coroutine) and whatever it starts until all of it ends, for at most `limit`;
// a failure thrown inside is thrown here.
template <typename Body>
void run_coroutine(boost::asio::io_context& io, Body body,
                   std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::exception_ptr failure;
  boost::asio::co_spawn(io, body(), [&failure](std::exception_ptr thrown) { failure = thrown; });
  io.run_for(limit);
  io.restart();
  if (failure) std::rethrow_exception(failure);
}

class RecordingIosStatus final : public cable::IosStatusRecorder {
 public:
  void service_timed_out() override { note("service timed out"); }
  void device_check_timed_out() override { note("device check timed out"); }
  void devices_listed(unsigned count) override { note("devices listed " + std::to_string(count)); }
  void backend_error(std::string_view error) override {
    note("backend error: " + std::string(error));
  }
  void list_error(std::string_view error) override { note("list error: " + std::string(error)); }
  void cable_error(std::string_view error) override { note("cable error: " + std::string(error)); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A folder for a usbmuxd socket; a Unix socket's path must stay below 108 bytes.
class SocketFolder {
 public:
  SocketFolder() : folder_("mux") {}
  std::string socket() const { return (folder_.path() / "usbmuxd").string(); }

 private:
  TempFolder folder_;
};

}  // namespace tessarix::testing_support
