// The iOS cable's reader and writer over a real socket pair on one single-threaded context: the
// round trip, lengths that arrive in pieces or out of range, the ends of the stream, a phone that
// stops reading, and keyframes that purge video while the phone is slow.
#include "cable/cable_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cable/cable_channel_async.h"
#include "cable/cable_frames.h"
#include "cable_test_support.h"

namespace tessarix::cable {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using boost::system::error_code;
using testing::labels_of;
using testing::length_bytes;
using testing::text_payload;
using testing::video_payload;
using Labels = std::vector<std::string>;
using StreamResult = std::expected<void, error_code>;

// The desktop's end and the phone's end of one cable, as the usbmuxd pipe would give them.
struct Cable {
  asio::io_context context;
  std::optional<CableStream> desktop;
  std::optional<CableStream> phone;

  Cable() {
    asio::local::stream_protocol::socket a(context), b(context);
    asio::local::connect_pair(a, b);
    const asio::generic::stream_protocol unix_stream(AF_UNIX, 0);
    desktop.emplace(context, unix_stream, a.release());
    phone.emplace(context, unix_stream, b.release());
  }

  // Runs until no work is left; a bounded wait, so that a hanging case fails instead of hanging.
  void run() { context.run_for(20s); }
};

// Starts `task` and keeps its result in `result`.
template <typename Task>
void start(Cable& cable, Task task, std::optional<StreamResult>& result) {
  asio::co_spawn(cable.context, std::move(task),
                 [&result](std::exception_ptr error, StreamResult r) {
                   if (error) std::rethrow_exception(error);
                   result = std::move(r);
                 });
}

// Writes raw bytes from the phone's end, one byte per turn of the context when `dribble` is set,
// then shuts the phone's sending side when `then_close` is set.
asio::awaitable<void> phone_sends(CableStream& phone, std::string bytes, bool dribble,
                                  bool then_close) {
  if (dribble) {
    for (char byte : bytes) {
      co_await asio::async_write(phone, asio::buffer(&byte, 1), asio::use_awaitable);
      for (int turn = 0; turn < 3; ++turn) co_await asio::post(asio::use_awaitable);
    }
  } else {
    co_await asio::async_write(phone, asio::buffer(bytes), asio::use_awaitable);
  }
  if (then_close) phone.shutdown(asio::socket_base::shutdown_send);
}

std::vector<CablePayload> take_all(CableReceiver& receiver) {
  std::vector<CablePayload> payloads;
  while (auto payload = receiver.try_receive()) payloads.push_back(std::move(*payload));
  return payloads;
}

TEST(IosCableStream, FramesTravelFromWriterToReaderInOrder) {
  Cable cable;
  auto [to_writer, send_queue] = make_cable_channel(kIosSendQueueCapacity);
  auto [to_session, inbound] = make_cable_channel(kInboundFrameCapacity);
  const std::vector<CablePayload> payloads = {text_payload("A"), video_payload("V", true, 500'000),
                                              text_payload("B")};
  for (const auto& payload : payloads) ASSERT_TRUE(to_writer.send_blocking(payload));
  to_writer.close();

  std::optional<StreamResult> written, read;
  start(cable, read_usb_frames(*cable.phone, std::move(to_session)), read);
  asio::co_spawn(cable.context, write_usb_frames(std::move(send_queue), *cable.desktop),
                 [&](std::exception_ptr, StreamResult result) {
                   written = result;
                   cable.desktop->shutdown(asio::socket_base::shutdown_send);
                 });
  cable.run();
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written) << "a closed and drained send queue is success";
  EXPECT_EQ(take_all(inbound), payloads);
  ASSERT_TRUE(read.has_value());
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error(), asio::error::eof);
}

TEST(IosCableStream, TheStreamEndingIsAnErrorEvenRightAfterAFullFrame) {
  struct EndCase {
    const char* name;
    std::string bytes;
    bool dribble;
    Labels delivered;
  };
  const std::string frame = cable_frame_bytes(text_payload("one"));
  const std::vector<EndCase> cases = {
      {"a frame whose length arrives byte by byte, then the end", frame, true, {"one"}},
      {"a whole frame at once, then the end", frame, false, {"one"}},
      {"the end inside the length", frame.substr(0, 2), true, {}},
      {"the end inside the payload", frame.substr(0, 7), false, {}},
      {"the end before anything", "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cable cable;
    auto [to_session, inbound] = make_cable_channel(kInboundFrameCapacity);
    std::optional<StreamResult> read;
    start(cable, read_usb_frames(*cable.desktop, std::move(to_session)), read);
    asio::co_spawn(cable.context, phone_sends(*cable.phone, c.bytes, c.dribble, true),
                   asio::detached);
    cable.run();
    EXPECT_EQ(labels_of(take_all(inbound)), c.delivered);
    ASSERT_TRUE(read.has_value());
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error(), asio::error::eof);
  }
}

TEST(IosCableStream, FrameLengthsOutsideOneTo12MebibytesEndTheReader) {
  for (const std::uint32_t length : {0u, 12'582'913u, 0xFFFF'FFFFu}) {
    SCOPED_TRACE(length);
    Cable cable;
    auto [to_session, inbound] = make_cable_channel(kInboundFrameCapacity);
    std::optional<StreamResult> read;
    start(cable, read_usb_frames(*cable.desktop, std::move(to_session)), read);
    // The phone stays connected and sends no payload: the reader must decide on the length alone.
    asio::co_spawn(cable.context, phone_sends(*cable.phone, length_bytes(length), false, false),
                   asio::detached);
    cable.run();
    ASSERT_TRUE(read.has_value());
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error(), make_error_code(CableStreamError::invalid_frame_length));
    EXPECT_EQ(read->error().message(), "invalid USB frame length");
    EXPECT_EQ(read->error(), boost::system::errc::invalid_argument);
    EXPECT_TRUE(take_all(inbound).empty());
  }
  {
    Cable cable;
    auto [to_session, inbound] = make_cable_channel(kInboundFrameCapacity);
    std::optional<StreamResult> read;
    start(cable, read_usb_frames(*cable.desktop, std::move(to_session)), read);
    asio::co_spawn(
        cable.context,
        phone_sends(*cable.phone, cable_frame_bytes(std::string(kLargestCableFrame, 'L')), false,
                    true),
        asio::detached);
    cable.run();
    const auto payloads = take_all(inbound);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].size(), kLargestCableFrame);
  }
}

TEST(IosCableStream, TheReaderEndsWithSuccessOnceTheSessionIsGone) {
  Cable cable;
  auto [to_session, inbound] = make_cable_channel(kInboundFrameCapacity);
  inbound.close();
  std::optional<StreamResult> read;
  start(cable, read_usb_frames(*cable.desktop, std::move(to_session)), read);
  asio::co_spawn(cable.context,
                 phone_sends(*cable.phone, cable_frame_bytes(text_payload("late")), false, false),
                 asio::detached);
  cable.run();
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read);
}

// The phone stops reading: the frame's deadline ends the writer, and only the write is cancelled:
// the reader on the same socket still receives what the phone sends afterwards.
TEST(IosCableStream, AStalledPhoneEndsTheWriterAtTheFramesDeadline) {
  Cable cable;
  auto [to_writer, send_queue] = make_cable_channel(kIosSendQueueCapacity);
  auto [to_session, inbound] = make_cable_channel(kInboundFrameCapacity);
  // Far more than the socket buffers hold, so the write can only finish if the phone reads.
  ASSERT_TRUE(to_writer.send_blocking(video_payload("K", true, 8 * 1024 * 1024)));
  std::vector<std::size_t> deadlines_asked;
  std::optional<StreamResult> written, read;
  start(cable, read_usb_frames(*cable.desktop, std::move(to_session)), read);
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration took{};
  asio::co_spawn(
      cable.context,
      write_usb_frames(std::move(send_queue), *cable.desktop,
                       [&](std::size_t length) {
                         deadlines_asked.push_back(length);
                         return std::chrono::milliseconds{100};
                       }),
      [&](std::exception_ptr, StreamResult result) {
        took = std::chrono::steady_clock::now() - started;
        written = result;
        asio::co_spawn(
            cable.context,
            phone_sends(*cable.phone, cable_frame_bytes(text_payload("still")), false, true),
            asio::detached);
      });
  cable.run();
  ASSERT_TRUE(written.has_value());
  ASSERT_FALSE(*written);
  EXPECT_EQ(written->error(), make_error_code(CableStreamError::write_stalled));
  EXPECT_EQ(written->error().message(), "USB write stalled; reconnecting");
  EXPECT_EQ(written->error(), boost::system::errc::timed_out);
  EXPECT_GE(took, 100ms);
  EXPECT_EQ(deadlines_asked, std::vector<std::size_t>{8 * 1024 * 1024 + 24});
  EXPECT_EQ(labels_of(take_all(inbound)), Labels{"still"});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->error(), asio::error::eof);
}

// While a large frame is on its way to a slow phone, the session queues more video, a text and a
// keyframe: the keyframe makes the older video obsolete, the text and the newer video remain.
TEST(IosCableStream, KeyframesPurgeObsoleteVideoWhileThePhoneIsSlow) {
  Cable cable;
  auto [to_writer, send_queue] = make_cable_channel(kIosSendQueueCapacity);
  auto [to_phone_app, phone_inbound] = make_cable_channel(kInboundFrameCapacity);
  ASSERT_TRUE(to_writer.send_blocking(video_payload("K0", true, 4 * 1024 * 1024)));
  std::optional<StreamResult> written, read;
  asio::co_spawn(cable.context, write_usb_frames(std::move(send_queue), *cable.desktop),
                 [&](std::exception_ptr, StreamResult result) {
                   written = result;
                   cable.desktop->shutdown(asio::socket_base::shutdown_send);
                 });
  asio::co_spawn(
      cable.context,
      [&]() -> asio::awaitable<void> {
        // Let the writer start K0 and fill the socket's buffers first.
        for (int turn = 0; turn < 5; ++turn) co_await asio::post(asio::use_awaitable);
        for (auto payload :
             {video_payload("V1", false), text_payload("A"), video_payload("V2", false),
              video_payload("K3", true), video_payload("V4", false)}) {
          co_await async_send(to_writer, std::move(payload));
        }
        to_writer.close();
        // Only now does the phone start reading.
        start(cable, read_usb_frames(*cable.phone, std::move(to_phone_app)), read);
      },
      asio::detached);
  cable.run();
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written);
  EXPECT_EQ(labels_of(take_all(phone_inbound)), (Labels{"K0", "A", "K3", "V4"}));
}

}  // namespace
}  // namespace tessarix::cable
