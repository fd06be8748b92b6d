// The accessory thread of one Android cable over the scripted bus: the interface search, the
// claim, and the three ways a cable ends (reader, session, writer) with the result each gives.
// The session, reader and writer here are small stand-ins with the real ones' contract: the
// session echoes every frame until its inbound channel closes (or until "bye"), the writer
// drains the send queue, the reader stops when the writer has finished.
#include "cable/android_accessory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "android_test_support.h"
#include "cable/cable_channel_async.h"

namespace tessarix::cable {
namespace {

using namespace std::chrono_literals;
using platform::scripted_usb_error;
using platform::UsbConfiguration;
using platform::UsbErrorKind;
using testing::accessory;
using testing::configuration_of;
using testing::setting;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(AccessoryInterfaceSearch, FirstVendorSettingWithBothBulkEndpoints) {
  using platform::UsbTransferType;
  const UsbConfiguration only_in = configuration_of({setting(
      0, 0xFF, 0xFF, 0, {{0x81, UsbTransferType::bulk}, {0x02, UsbTransferType::interrupt}})});
  EXPECT_FALSE(find_accessory_interface({only_in}));

  const UsbConfiguration other_protocol = configuration_of(
      {setting(0, 0xFF, 0xFF, 1, {{0x81, UsbTransferType::bulk}, {0x02, UsbTransferType::bulk}})});
  const UsbConfiguration two_pairs = configuration_of(
      {setting(2, 0xFF, 0x42, 1, {{0x83, UsbTransferType::bulk}, {0x03, UsbTransferType::bulk}}),
       setting(3, 0xFF, 0xFF, 0,
               {{0x85, UsbTransferType::interrupt},
                {0x04, UsbTransferType::bulk},
                {0x86, UsbTransferType::bulk},
                {0x87, UsbTransferType::bulk},
                {0x05, UsbTransferType::bulk}}),
       setting(4, 0xFF, 0xFF, 0, {{0x88, UsbTransferType::bulk}, {0x06, UsbTransferType::bulk}})});
  EXPECT_EQ(find_accessory_interface({only_in, other_protocol, two_pairs}),
            (AccessoryInterface{3, 0x86, 0x04}));
}

class AccessorySessionTest : public testing::AndroidCableTest {
 protected:
  void SetUp() override {
    AndroidCableTest::SetUp();
    runner_ = std::thread([this] { io_.run(); });
    parts_.settle_delay = 0ms;
    parts_.note_error = [this](std::string_view error) {
      const std::lock_guard lock(mutex_);
      errors_.emplace_back(error);
    };
    parts_.start_session = [this](state::CompanionState, CableReceiver inbound,
                                  CableSender outbound, boost::asio::any_io_executor runtime) {
      boost::asio::co_spawn(boost::asio::make_strand(runtime),
                            echo_session(std::move(inbound), std::move(outbound)),
                            boost::asio::detached);
    };
    parts_.read_frames = [](BulkPipe& pipe, std::uint8_t in, CableSender& inbound,
                            const WriterFinished& writer) -> std::expected<void, std::string> {
      std::array<std::uint8_t, 64> buffer{};
      while (!writer.finished()) {
        const BulkResult read = pipe.read_in(in, buffer, 20ms);
        if (read.status == BulkStatus::timed_out) continue;
        if (read.status != BulkStatus::completed) return std::unexpected(read.error);
        if (!inbound.send_blocking(CablePayload(buffer.begin(), buffer.begin() + read.bytes))) {
          return std::unexpected(std::string("Android cable session stopped"));
        }
      }
      return {};
    };
    parts_.write_frames = [](CableReceiver& queue, BulkPipe& pipe,
                             std::uint8_t out) -> std::expected<void, std::string> {
      while (auto payload = queue.receive_blocking()) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(payload->data());
        const BulkResult written = pipe.write_out(out, {data, payload->size()}, 50ms);
        if (written.status != BulkStatus::completed) {
          return std::unexpected("Android USB write failed: " + written.error);
        }
      }
      return {};
    };
  }

  void TearDown() override {
    work_.reset();
    runner_.join();
  }

  boost::asio::awaitable<void> echo_session(CableReceiver inbound, CableSender outbound) {
    while (auto payload = co_await async_receive(inbound)) {
      if (*payload == "bye") break;
      if (!co_await async_send(outbound, std::move(*payload))) break;
    }
    session_ended_ = true;
  }

  std::shared_ptr<platform::UsbDevice> only_device() {
    auto devices = bus_->list_devices();
    EXPECT_TRUE(devices && devices->size() == 1);
    return devices->front();
  }

  // Runs the accessory thread for the device at 1:5 on a thread of its own.
  std::thread run_thread(std::shared_ptr<ActiveAccessories> active) {
    active->lock()->insert("1:5");
    AccessoryHandOver hand_over{state(), io_.get_executor(), std::move(active), only_device(),
                                "1:5"};
    return std::thread([hand_over = std::move(hand_over), this]() mutable {
      run_android_accessory_thread(std::move(hand_over), parts_);
    });
  }

  // Waits (a little real time: the writer and session run on their own threads) for the bytes.
  bool wait_for_written(std::string_view expected) {
    for (int i = 0; i < 500; ++i) {
      const auto written = bus_->bulk_out_bytes("1:5");
      if (std::string(written.begin(), written.end()) == expected) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  std::thread runner_;
  AndroidCableParts parts_;
  std::mutex mutex_;
  std::vector<std::string> errors_;
  std::atomic<bool> session_ended_{false};
};

TEST_F(AccessorySessionTest, OpeningFailures) {
  {
    auto model = testing::device_model(
        5, 0x18D1, 0x2D00, {setting(0, 0xFF, 0xFF, 0, {{0x81, platform::UsbTransferType::bulk}})});
    bus_->plug_in(model);
    auto opened =
        open_android_accessory_session(*only_device(), state(), io_.get_executor(), parts_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "AOA interface unavailable");
    bus_->unplug("1:5");
  }
  {
    auto model = accessory(5);
    model.claim_errors[0] = scripted_usb_error(UsbErrorKind::busy);
    bus_->plug_in(model);
    auto opened =
        open_android_accessory_session(*only_device(), state(), io_.get_executor(), parts_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "claiming AOA interface 0 failed: Resource busy");
    bus_->unplug("1:5");
  }
  {
    auto model = accessory(5);
    model.configurations.front() = std::unexpected(scripted_usb_error(UsbErrorKind::io));
    bus_->plug_in(model);
    auto opened =
        open_android_accessory_session(*only_device(), state(), io_.get_executor(), parts_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Input/Output Error");
  }
  EXPECT_FALSE(session_ended_) << "no session starts before the interface is claimed";
}

TEST_F(AccessorySessionTest, TheReaderEndingEndsTheSessionAndTheWriterDrains) {
  auto model = accessory(5);
  model.kernel_driver_interfaces = {0};
  bus_->plug_in(model);
  auto active = make_active_accessories();
  ::testing::internal::CaptureStderr();
  auto thread = run_thread(active);
  bus_->queue_bulk_in("1:5", 0x81, bytes_of("hello"));
  EXPECT_TRUE(wait_for_written("hello")) << "the frame went through the session and the writer";
  bus_->unplug("1:5");
  thread.join();
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(log,
            "[tessarix-usb] Android cable transport opened: interface=0 in=0x81 out=0x2\n"
            "[tessarix-usb] Android 1:5: No such device (it may have been disconnected)\n");
  EXPECT_EQ(errors_, std::vector<std::string>{"No such device (it may have been disconnected)"});
  EXPECT_TRUE(active->lock()->empty()) << "the key is free for the watcher's next pass";
  const auto calls = bus_->take_calls();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"open 1:5", "detach 1:5 0", "claim 1:5 0", "close 1:5"}));
  for (int i = 0; i < 500 && !session_ended_; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(session_ended_);
}

TEST_F(AccessorySessionTest, TheSessionEndingEndsTheCableCleanly) {
  bus_->plug_in(accessory(5));
  auto active = make_active_accessories();
  ::testing::internal::CaptureStderr();
  auto thread = run_thread(active);
  bus_->queue_bulk_in("1:5", 0x81, bytes_of("one"));
  EXPECT_TRUE(wait_for_written("one"));
  bus_->queue_bulk_in("1:5", 0x81, bytes_of("bye"));
  thread.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(session_ended_);
  EXPECT_EQ(log, "[tessarix-usb] Android cable transport opened: interface=0 in=0x81 out=0x2\n")
      << "a clean end logs nothing";
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(active->lock()->empty());
}

TEST_F(AccessorySessionTest, AFailedWriterEndsTheReaderAndGivesTheCableItsError) {
  bus_->plug_in(accessory(5));
  bus_->stall_bulk_out("1:5", true);
  ::testing::internal::CaptureStderr();
  auto opened = std::async(std::launch::async, [&] {
    return open_android_accessory_session(*only_device(), state(), io_.get_executor(), parts_);
  });
  bus_->queue_bulk_in("1:5", 0x81, bytes_of("stuck"));
  const auto result = opened.get();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Android USB write failed: Operation timed out");
  for (int i = 0; i < 500 && !session_ended_; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(session_ended_) << "the reader's closing reaches the session";
}

TEST_F(AccessorySessionTest, AWriterThatFailsWithoutAnAnswerIsReportedEvenAfterAReaderError) {
  bus_->plug_in(accessory(5));
  std::atomic<bool> writer_running{false};
  parts_.write_frames = [&](CableReceiver& queue, BulkPipe&,
                            std::uint8_t) -> std::expected<void, std::string> {
    writer_running = true;
    (void)queue.receive_blocking();  // the session's end closes the queue
    throw std::runtime_error("writer broke");
  };
  ::testing::internal::CaptureStderr();
  auto opened = std::async(std::launch::async, [&] {
    return open_android_accessory_session(*only_device(), state(), io_.get_executor(), parts_);
  });
  for (int i = 0; i < 500 && !writer_running; ++i) std::this_thread::sleep_for(2ms);
  bus_->unplug("1:5");
  const auto result = opened.get();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Android USB writer panicked");
}

}  // namespace
}  // namespace tessarix::cable
