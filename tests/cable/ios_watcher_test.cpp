// The iOS watcher and cables against a fake usbmuxd: two iPhones on one thread, a network-only
// device left alone, one cable per device, every failure logged with the device's serial number
// and recorded; and which of a cable's reader, writer and session ends it.
#include "cable/ios_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cable/cable_channel_async.h"
#include "cable/fake_usbmuxd.h"
#include "cable/ios_test_support.h"

namespace tessarix::cable {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::FakeConnectAnswer;
using testing_support::FakeUsbmuxd;
using testing_support::RecordingIosStatus;
using testing_support::run_coroutine;
using testing_support::SocketFolder;

// Polls `done` every few milliseconds, for at most five seconds.
asio::awaitable<bool> eventually(std::function<bool()> done) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (int i = 0; i < 1000; ++i) {
    if (done()) co_return true;
    tick.expires_after(5ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
  co_return done();
}

IosWatcher watcher_for(const SocketFolder& folder, std::shared_ptr<RecordingIosStatus> status,
                       IosCableRunner run_cable) {
  IosWatcher watcher;
  watcher.usbmuxd_socket = folder.socket();
  watcher.timings.service_check = 1000ms;
  watcher.timings.device_check = 300ms;
  watcher.timings.connect = 300ms;
  watcher.status = std::move(status);
  watcher.run_cable = std::move(run_cable);
  return watcher;
}

asio::awaitable<std::string> read_greeting(CableStream& stream) {
  std::string greeting;
  auto [error, size] = co_await asio::async_read_until(stream, asio::dynamic_buffer(greeting), '\n',
                                                       asio::as_tuple(asio::use_awaitable));
  co_return error ? "read failed: " + error.message() : greeting;
}

TEST(IosWatcher, TwoIphonesShareTheThreadAndANetworkDeviceIsLeftAlone) {
  SocketFolder folder;
  FakeUsbmuxd fake(folder.socket());
  fake.set_devices({{1, "IPHONE-A"}, {2, "IPHONE-B"}, {3, "IPAD-WIFI", "Network"}});
  auto status = std::make_shared<RecordingIosStatus>();

  std::map<std::string, std::string> greetings;
  std::vector<std::thread::id> threads;
  int running = 0;
  int most_at_once = 0;
  auto watcher = watcher_for(
      folder, status,
      [&](CableStream stream,
          const IosDevice& device) -> asio::awaitable<std::expected<void, std::string>> {
        threads.push_back(std::this_thread::get_id());
        greetings[device.serial_number] = co_await read_greeting(stream);
        ++running;
        most_at_once = std::max(most_at_once, running);
        // Both cables are live together before either ends.
        co_await eventually([&] { return most_at_once == 2; });
        --running;
        co_return std::expected<void, std::string>{};
      });

  asio::io_context io(1);
  ::testing::internal::CaptureStderr();
  run_coroutine(io, [&]() -> asio::awaitable<void> { co_await watch_ios_devices_once(watcher); });
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(status->calls(), std::vector<std::string>{"devices listed 2"})
      << "the network-only device does not count";
  EXPECT_EQ(greetings, (std::map<std::string, std::string>{{"IPHONE-A", "phone IPHONE-A\n"},
                                                           {"IPHONE-B", "phone IPHONE-B\n"}}));
  EXPECT_EQ(most_at_once, 2);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0], threads[1]);
  auto connects = fake.connect_requests();
  std::sort(connects.begin(), connects.end());
  EXPECT_EQ(connects, (std::vector<std::uint32_t>{1, 2})) << "no Connect for the network device";
  EXPECT_FALSE(watcher.active->contains("IPHONE-A"));
  EXPECT_FALSE(watcher.active->contains("IPHONE-B"));
  for (const std::string serial : {"IPHONE-A", "IPHONE-B"}) {
    EXPECT_NE(log.find("[tessarix-usb] iOS cable transport opened: " + serial + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[tessarix-usb] iOS cable disconnected: " + serial + "\n"),
              std::string::npos)
        << log;
  }
}

TEST(IosWatcher, ARunningCableIsNotOpenedTwice) {
  SocketFolder folder;
  FakeUsbmuxd fake(folder.socket());
  fake.set_devices({{9, "IPHONE"}});
  auto status = std::make_shared<RecordingIosStatus>();
  bool release = false;
  auto watcher = watcher_for(
      folder, status,
      [&](CableStream, const IosDevice&) -> asio::awaitable<std::expected<void, std::string>> {
        co_await eventually([&] { return release; });
        co_return std::expected<void, std::string>{};
      });

  asio::io_context io(1);
  ::testing::internal::CaptureStderr();
  run_coroutine(io, [&]() -> asio::awaitable<void> {
    co_await watch_ios_devices_once(watcher);
    EXPECT_TRUE(co_await eventually([&] { return fake.connect_requests().size() == 1; }));
    co_await watch_ios_devices_once(watcher);
    EXPECT_EQ(fake.connect_requests().size(), 1u) << "the device's cable is still running";
    EXPECT_TRUE(watcher.active->contains("IPHONE"));

    release = true;
    EXPECT_TRUE(co_await eventually([&] { return !watcher.active->contains("IPHONE"); }));
    co_await watch_ios_devices_once(watcher);
    EXPECT_TRUE(co_await eventually([&] { return fake.connect_requests().size() == 2; }))
        << "the next pass opens a new cable for a device still attached";
  });
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status->calls(), std::vector<std::string>(3, "devices listed 1"));
}

TEST(IosWatcher, CableFailuresAreLoggedWithTheSerialAndRecorded) {
  SocketFolder folder;
  FakeUsbmuxd fake(folder.socket());
  struct Case {
    std::string serial;
    FakeConnectAnswer answer;
    std::string error;  // empty: the cable ends without one
  };
  const std::vector<Case> cases = {
      {"CODE-1", {.number = "<integer>1</integer>"}, "usbmuxd connect failed: bad command"},
      {"CODE-2", {.number = "<integer>2</integer>"}, "usbmuxd connect failed: bad device"},
      {"CODE-3", {.number = "<integer>3</integer>"}, "usbmuxd connect failed: connection refused"},
      {"CODE-6", {.number = "<integer>6</integer>"}, "usbmuxd connect failed: bad version"},
      {"CODE-5", {.number = "<integer>5</integer>"}, "unknown usbmuxd connect error code"},
      {"NO-NUMBER", {.number = ""}, "missing Number field in usbmuxd connect response"},
      {"LOCKED",
       {.hang = true},
       "Apple USB connection timed out; unlock the device and open Tessarix."},
      {"UNPLUGGED", {}, "End of file"},  // the runner's own error
      {"FINE", {}, ""},
  };
  std::vector<testing_support::FakeIosDevice> devices;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    devices.push_back({static_cast<std::uint32_t>(i + 1), cases[i].serial});
    fake.set_connect_answer(static_cast<std::uint32_t>(i + 1), cases[i].answer);
  }
  fake.set_devices(devices);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto status = std::make_shared<RecordingIosStatus>();
    auto watcher = watcher_for(
        folder, status,
        [&](CableStream, const IosDevice&) -> asio::awaitable<std::expected<void, std::string>> {
          if (c.error.empty()) co_return std::expected<void, std::string>{};
          co_return std::unexpected(c.error);
        });
    watcher.active->insert(c.serial);
    // Named: GCC 12 mishandles a braced temporary handed to a coroutine by value.
    const IosDevice device{static_cast<std::uint32_t>(i + 1), c.serial, IosConnectionType::usb};
    asio::io_context io(1);
    const auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    run_coroutine(io, [&]() -> asio::awaitable<void> { co_await open_ios_cable(device, watcher); });
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(watcher.active->contains(c.serial)) << c.serial << ": free for the next pass";
    const bool connected = c.answer.hang == false && c.answer.number == "<integer>0</integer>";
    EXPECT_EQ(
        log.find("[tessarix-usb] iOS cable transport opened: " + c.serial) != std::string::npos,
        connected)
        << log;
    if (c.error.empty()) {
      EXPECT_EQ(status->calls(), std::vector<std::string>{});
      EXPECT_NE(log.find("[tessarix-usb] iOS cable disconnected: FINE\n"), std::string::npos)
          << log;
      continue;
    }
    EXPECT_EQ(status->calls(), std::vector<std::string>{"cable error: " + c.error}) << c.serial;
    EXPECT_NE(log.find("[tessarix-usb] iOS " + c.serial + ": " + c.error + "\n"), std::string::npos)
        << log;
    if (c.answer.hang) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    }
  }
}

TEST(IosWatcher, PollFailuresAreRecordedAndTheNextPassClearsThem) {
  SocketFolder folder;
  auto status = std::make_shared<RecordingIosStatus>();
  int cables = 0;
  auto watcher = watcher_for(
      folder, status,
      [&](CableStream, const IosDevice&) -> asio::awaitable<std::expected<void, std::string>> {
        ++cables;
        co_return std::expected<void, std::string>{};
      });
  asio::io_context io(1);
  auto pass = [&] {
    run_coroutine(io, [&]() -> asio::awaitable<void> { co_await watch_ios_devices_once(watcher); });
  };

  pass();  // usbmuxd is not running
  {
    FakeUsbmuxd fake(folder.socket());
    pass();  // it has started, with nothing attached
    fake.set_list_reply(testing_support::fake_usbmuxd_message(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"));
    pass();
    fake.set_list_reply(testing_support::fake_usbmuxd_message("", 0x7fffffff));
    pass();
  }
  {
    FakeUsbmuxd fake(folder.socket());
    fake.hang_on_list();
    pass();
  }
  EXPECT_EQ(status->calls(), (std::vector<std::string>{
                                 "backend error: Could not connect to usbmuxd at " +
                                     folder.socket() + ": No such file or directory",
                                 "devices listed 0",
                                 "list error: usbmuxd reply is not a dictionary",
                                 "list error: usbmuxd reply length 2147483647 is out of bounds",
                                 "device check timed out",
                             }));
  EXPECT_EQ(cables, 0);
}

// ---- who ends a running cable --------------------------------------------------------------

enum class ReaderPlay { forward, fail, throw_now, succeed };
// stall: takes the first payload, then writes more than the phone takes, as the cable's writer
// does (its write answers its own deadline only, not the part's stop).
enum class WriterPlay { forward, fail, stall };
constexpr std::size_t kStalledWriteBytes = 8 << 20;
enum class SessionPlay { wait_for_input, queue_revoked_and_end, revoke_after_first_message };

// Per part: did it start, and did it leave (return, failure or cancellation). A part that finds
// the cable ended already does not start at all.
struct Ended {
  int started = 0, ended = 0;
};

struct EndMark {
  explicit EndMark(Ended& part) : part_(part) { ++part_.started; }
  ~EndMark() { ++part_.ended; }
  Ended& part_;
};

struct Parts {
  Ended reader, writer, session;
};

IosCableParts scripted_parts(ReaderPlay reader, WriterPlay writer, SessionPlay session,
                             Parts& ended) {
  IosCableParts parts;
  parts.read = [reader, &ended](CableStream& stream,
                                CableSender inbound) -> asio::awaitable<CableTaskResult> {
    EndMark mark(ended.reader);
    if (reader == ReaderPlay::fail)
      co_return std::unexpected(asio::error::make_error_code(asio::error::eof));
    if (reader == ReaderPlay::throw_now) throw std::runtime_error("reader broke");
    if (reader == ReaderPlay::succeed) co_return CableTaskResult{};
    std::string buffer(64, '\0');
    while (true) {
      auto [error, size] = co_await stream.async_read_some(asio::buffer(buffer),
                                                           asio::as_tuple(asio::use_awaitable));
      if (error) co_return std::unexpected(error);
      CablePayload payload = buffer.substr(0, size);
      (void)inbound.try_send(payload);
    }
  };
  parts.write = [writer, &ended](CableReceiver queue,
                                 CableStream& stream) -> asio::awaitable<CableTaskResult> {
    EndMark mark(ended.writer);
    if (writer == WriterPlay::fail)
      co_return std::unexpected(asio::error::make_error_code(asio::error::broken_pipe));
    if (writer == WriterPlay::stall) {
      (void)co_await async_receive(queue);
      const std::string flood(kStalledWriteBytes, 'x');
      asio::cancellation_signal own_deadline;
      auto [error, size] = co_await asio::async_write(
          stream, asio::buffer(flood),
          asio::bind_cancellation_slot(own_deadline.slot(), asio::as_tuple(asio::use_awaitable)));
      if (error) co_return std::unexpected(error);
    }
    while (auto payload = co_await async_receive(queue)) {
      auto [error, size] = co_await asio::async_write(stream, asio::buffer(*payload),
                                                      asio::as_tuple(asio::use_awaitable));
      if (error) co_return std::unexpected(error);
    }
    co_return CableTaskResult{};
  };
  parts.session = [session, &ended](CableReceiver inbound,
                                    CableSender queue) -> asio::awaitable<void> {
    EndMark mark(ended.session);
    if (session == SessionPlay::revoke_after_first_message) {
      // The phone's first message leads to a revocation: the reader and writer are both waiting
      // when the session queues its last message and ends.
      auto first = co_await async_receive(inbound);
      EXPECT_EQ(first.value_or("nothing"), "hello");
      CablePayload revoked = R"({"type":"device.revoked"})";
      (void)queue.try_send(revoked);
      co_return;
    }
    if (session == SessionPlay::queue_revoked_and_end) {
      CablePayload revoked = R"({"type":"device.revoked"})";
      (void)queue.try_send(revoked);
      co_return;
    }
    while (co_await async_receive(inbound)) {
    }
  };
  return parts;
}

TEST(IosCableParts, TheFirstToEndDecidesAndTheOthersAreStopped) {
  const std::string revoked = R"({"type":"device.revoked"})";
  struct Case {
    const char* name;
    ReaderPlay reader;
    WriterPlay writer;
    SessionPlay session;
    bool phone_hangs_up;
    bool phone_says_hello;
    std::string outcome;                        // empty: success
    std::optional<std::string> phone_receives;  // none: part of a stalled write
    std::chrono::milliseconds final_write_limit = kFinalCableWriteLimit;
  };
  const Case cases[] = {
      // The session's last message still reaches the phone: the writer ends once it is written.
      {"session first", ReaderPlay::forward, WriterPlay::forward,
       SessionPlay::queue_revoked_and_end, false, false, "", revoked},
      {"session first, reader and writer waiting", ReaderPlay::forward, WriterPlay::forward,
       SessionPlay::revoke_after_first_message, false, true, "", revoked},
      // A phone that reads nothing more holds the cable for the final write limit only.
      {"session first, the last write stalls", ReaderPlay::forward, WriterPlay::stall,
       SessionPlay::queue_revoked_and_end, false, false, "", std::nullopt, 20ms},
      {"session first, the limit passes before the last write begins", ReaderPlay::forward,
       WriterPlay::stall, SessionPlay::queue_revoked_and_end, false, false, "", std::nullopt, 0ms},
      // An unplugged phone: the reader's end of stream, though the session ends right after.
      {"reader at end of stream", ReaderPlay::forward, WriterPlay::forward,
       SessionPlay::wait_for_input, true, false, "End of file", ""},
      {"reader fails", ReaderPlay::fail, WriterPlay::forward, SessionPlay::wait_for_input, false,
       false, "End of file", ""},
      {"reader ends cleanly", ReaderPlay::succeed, WriterPlay::forward, SessionPlay::wait_for_input,
       false, false, "", ""},
      {"reader throws", ReaderPlay::throw_now, WriterPlay::forward, SessionPlay::wait_for_input,
       false, false, "iOS cable reader task failed: reader broke", ""},
      {"writer fails", ReaderPlay::forward, WriterPlay::fail, SessionPlay::wait_for_input, false,
       false, "Broken pipe", ""},
  };
  for (const auto& c : cases) {
    asio::io_context io(1);
    asio::local::stream_protocol::socket ours(io), phone(io);
    asio::local::connect_pair(ours, phone);
    if (c.phone_says_hello) asio::write(phone, asio::buffer(std::string("hello")));
    if (c.phone_hangs_up) phone.close();
    CableStream stream(io);
    stream.assign(asio::generic::stream_protocol(AF_UNIX, 0), ours.release());

    Parts ended;
    std::optional<std::expected<void, std::string>> outcome;
    run_coroutine(io, [&]() -> asio::awaitable<void> {
      outcome = co_await run_ios_cable_parts(std::move(stream),
                                             scripted_parts(c.reader, c.writer, c.session, ended),
                                             c.final_write_limit);
    });
    ASSERT_TRUE(outcome.has_value()) << c.name;
    if (c.outcome.empty()) {
      EXPECT_TRUE(outcome->has_value()) << c.name << ": " << outcome->error();
    } else {
      EXPECT_EQ(outcome->has_value() ? std::string("success") : outcome->error(), c.outcome)
          << c.name;
    }
    for (const Ended* part : {&ended.reader, &ended.writer, &ended.session})
      EXPECT_EQ(part->ended, part->started) << c.name << ": every part that started was awaited";
    EXPECT_EQ(ended.session.started, 1) << c.name;

    if (!c.phone_hangs_up) {
      // The cable's stream is closed once the parts are done, after what the writer wrote.
      std::string received;
      boost::system::error_code error;
      asio::read(phone, asio::dynamic_buffer(received), error);
      EXPECT_EQ(error, asio::error::eof) << c.name;
      if (c.phone_receives) {
        EXPECT_EQ(received, *c.phone_receives) << c.name;
      } else {
        EXPECT_LT(received.size(), kStalledWriteBytes) << c.name << ": the write was cut short";
      }
    }
  }
}

}  // namespace
}  // namespace tessarix::cable
