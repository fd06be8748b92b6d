// A companion state whose trackpad worker records what it is handed (the intake stand-in) and
// whose wiring drives a recording controller bus and injector, and a UDP lane served on loopback
// by its own io_context thread, for the trackpad lane tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/standin/recording_gamepad_bus.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/standin_data_protection.h"
#include "records/device_records.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/wiring.h"
#include "state/workers.h"
#include "test_files.h"

namespace tessarix::server::testing {

namespace asio = boost::asio;
using asio::ip::udp;

// What the stand-in intake saw: the sender's token and the event, in order.
using RecordedCommand = state::TrackpadCommand;

class TrackpadLanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data-home").c_str(), 1);
    auto [sender, receiver] = runtime::make_channel<RecordedCommand>();
    commands_ = std::make_unique<runtime::ChannelReceiver<RecordedCommand>>(std::move(receiver));
    auto wiring = std::make_shared<state::Wiring>();
    wiring->platform.gamepad_bus = controller_bus_;
    wiring->platform.input_injector = injector_;
    state::CompanionStateOptions options;
    options.clock = clock_;
    options.data_protection = std::make_shared<platform::StandinDataProtection>();
    options.trackpad_handler = [sender](state::TrackpadCommand&& command) {
      (void)sender.send(std::move(command));
    };
    options.wiring = std::move(wiring);
    auto started = state::try_new_companion_state(std::move(options));
    ASSERT_TRUE(started) << started.error();
    state_ = std::make_unique<state::CompanionState>(std::move(started->state));
    desktop_token_ = std::move(started->desktop_token);
  }

  void TearDown() override {
    if (lane_thread_.joinable()) {
      io_.stop();
      lane_thread_.join();
    }
  }

  state::CompanionState& state() { return *state_; }

  void pair_device(const std::string& token) {
    auto data = state_->state->lock();
    data->registry[token] = records::Device{.id = "id-" + token.substr(0, 4),
                                            .name = "Phone",
                                            .platform = "android",
                                            .paired_at = "2024-01-01T00:00:00.000Z",
                                            .last_seen_at = std::nullopt,
                                            .is_connected = std::nullopt,
                                            .connection_type = std::nullopt};
  }

  // Binds a loopback socket, hands it to `serve` on the lane thread and returns its endpoint.
  template <class Serve>
  udp::endpoint start_lane(Serve serve) {
    udp::socket socket(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto endpoint = socket.local_endpoint();
    asio::co_spawn(io_, serve(*state_, std::move(socket)), asio::detached);
    lane_thread_ = std::thread([this] { io_.run(); });
    return endpoint;
  }

  // The next recorded trackpad event command, waiting at most a few seconds.
  std::optional<state::TrackpadEventCommand> next_event() {
    while (true) {
      auto command = commands_->receive_until(std::chrono::steady_clock::now() + kPatience);
      if (!command) return std::nullopt;
      if (auto* event = std::get_if<state::TrackpadEventCommand>(&*command)) return *event;
    }
  }

  bool no_more_events() {
    while (auto command = commands_->try_receive()) {
      if (std::holds_alternative<state::TrackpadEventCommand>(*command)) return false;
    }
    return true;
  }

  static constexpr std::chrono::seconds kPatience{10};

  testing_support::TempFolder folder_{"trackpad-lanes"};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::unique_ptr<runtime::ChannelReceiver<RecordedCommand>> commands_;
  std::shared_ptr<platform::RecordingGamepadBus> controller_bus_ =
      std::make_shared<platform::RecordingGamepadBus>();
  std::shared_ptr<platform::RecordingInputInjector> injector_ =
      std::make_shared<platform::RecordingInputInjector>();
  std::unique_ptr<state::CompanionState> state_;
  std::string desktop_token_;
  asio::io_context io_;
  std::thread lane_thread_;
};

// A blocking loopback client whose receives give up after a bound, so a lost reply fails the
// test instead of hanging it.
class LaneClient {
 public:
  explicit LaneClient(udp::endpoint lane) : lane_(lane), socket_(io_) {
    socket_.open(udp::v4());
    socket_.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    timeval limit{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  void send(std::span<const std::uint8_t> bytes) {
    socket_.send_to(asio::buffer(bytes.data(), bytes.size()), lane_);
  }
  void send(std::string_view text) {
    socket_.send_to(asio::buffer(text.data(), text.size()), lane_);
  }

  // The next datagram that reaches this client; empty when none came in time.
  std::vector<std::uint8_t> receive() {
    std::vector<std::uint8_t> buffer(512);
    udp::endpoint from;
    boost::system::error_code error;
    const auto size = socket_.receive_from(asio::buffer(buffer), from, 0, error);
    if (error) return {};
    buffer.resize(size);
    return buffer;
  }

  bool nothing_waiting() {
    socket_.non_blocking(true);
    std::array<std::uint8_t, 64> buffer{};
    udp::endpoint from;
    boost::system::error_code error;
    socket_.receive_from(asio::buffer(buffer), from, 0, error);
    socket_.non_blocking(false);
    return error == asio::error::would_block;
  }

 private:
  udp::endpoint lane_;
  asio::io_context io_;
  udp::socket socket_;
};

}  // namespace tessarix::server::testing
