// The bridge reader: the header check as a table, and the reader thread against the desktop
// program's real camera bridge, against an in-test server that sends what a case scripts, and
// against a port where nothing listens; stop() must end it at once whatever it is doing.
#include "media_source/bridge_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_bridge.h"
#include "media_source/frame_generator.h"
#include "runtime/clock.h"

namespace tessarix::media_source::bridge_reader_test {
namespace {

using namespace std::chrono_literals;

// Each case is named by its `name`, not by its printed value.
constexpr auto kCaseName = [](const auto& param_info) {
  return std::string(param_info.param.name);
};

// Only for measuring how long stop() took and for bounding waits on other threads; the reader's
// own pauses are set per test.
using Wall = std::chrono::steady_clock;
constexpr auto kPatience = 10s;
constexpr auto kPrompt = 1s;
constexpr std::chrono::milliseconds kShortPause{1};
constexpr std::chrono::milliseconds kEndlessPause = std::chrono::hours(1);

template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = Wall::now() + kPatience;
  while (!condition()) {
    if (Wall::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

template <typename Body>
Wall::duration time_of(Body body) {
  const auto start = Wall::now();
  body();
  return Wall::now() - start;
}

// ---- the header

struct HeaderFields {
  std::string magic = "EKAV";
  std::uint32_t version = 1;
  std::uint32_t width = 4;
  std::uint32_t height = 3;
  std::uint32_t stride = 16;
  std::string format = "ARGB";
  std::uint32_t length = 48;
  bool reserved_filled = false;
};

HeaderFields sized(std::uint32_t width, std::uint32_t height) {
  HeaderFields fields;
  fields.width = width;
  fields.height = height;
  fields.stride = width * 4;
  fields.length = width * height * 4;
  return fields;
}

std::vector<std::uint8_t> header_bytes(const HeaderFields& fields) {
  std::vector<std::uint8_t> bytes(128, fields.reserved_filled ? 0xEE : 0);
  const auto put_u32 = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
  };
  const auto put_text = [&](std::size_t at, const std::string& text) {
    for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(text[k]);
  };
  put_text(0, fields.magic);
  put_u32(4, fields.version);
  put_u32(8, fields.width);
  put_u32(12, fields.height);
  put_u32(16, fields.stride);
  put_text(20, fields.format);
  put_u32(48, fields.length);
  return bytes;
}

std::expected<BridgeFrameHeader, BridgeHeaderFault> checked(const HeaderFields& fields) {
  const auto bytes = header_bytes(fields);
  return check_bridge_header(std::span<const std::uint8_t, 128>(bytes.data(), 128));
}

struct HeaderCase {
  const char* name;
  HeaderFields fields;
  std::optional<BridgeHeaderFault> fault;  // none: accepted
};

HeaderFields with(HeaderFields fields, auto change) {
  change(fields);
  return fields;
}

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheck, TakesOnlyAFrameOfOneTo4096PixelsASide) {
  const HeaderCase& c = GetParam();
  const auto result = checked(c.fields);
  if (c.fault) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *c.fault);
    return;
  }
  ASSERT_TRUE(result) << static_cast<int>(result.error());
  EXPECT_EQ(*result,
            (BridgeFrameHeader{c.fields.width, c.fields.height, c.fields.stride, c.fields.length}));
}

using F = BridgeHeaderFault;
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderCheck,
    ::testing::Values(
        HeaderCase{"Valid4x3", sized(4, 3), std::nullopt},
        HeaderCase{"OnePixel", sized(1, 1), std::nullopt},
        HeaderCase{"Largest4096x4096", sized(4096, 4096), std::nullopt},
        HeaderCase{"ReservedBytesNonZero",
                   with(sized(4, 3), [](auto& f) { f.reserved_filled = true; }), std::nullopt},
        HeaderCase{"BadMagic", with(sized(4, 3), [](auto& f) { f.magic = "EKAW"; }),
                   F::bad_magic_or_version},
        HeaderCase{"Version2", with(sized(4, 3), [](auto& f) { f.version = 2; }),
                   F::bad_magic_or_version},
        HeaderCase{"Version0", with(sized(4, 3), [](auto& f) { f.version = 0; }),
                   F::bad_magic_or_version},
        HeaderCase{"Width0", sized(0, 3), F::zero_size},
        HeaderCase{"Height0", sized(4, 0), F::zero_size},
        HeaderCase{"Width4097", sized(4097, 1), F::too_large},
        HeaderCase{"Height4097", sized(1, 4097), F::too_large},
        HeaderCase{"FormatRGBA", with(sized(4, 3), [](auto& f) { f.format = "RGBA"; }),
                   F::bad_pixel_format},
        HeaderCase{"StrideOneOver", with(sized(4, 3), [](auto& f) { f.stride = 17; }),
                   F::bad_stride},
        HeaderCase{"StrideWithPadding", with(sized(4, 3), [](auto& f) { f.stride = 32; }),
                   F::bad_stride},
        HeaderCase{"LengthOneOver", with(sized(4, 3), [](auto& f) { f.length = 49; }),
                   F::bad_length},
        HeaderCase{"LengthOneShort", with(sized(4, 3), [](auto& f) { f.length = 47; }),
                   F::bad_length},
        // With two faults, the one checked first is named.
        HeaderCase{"BadMagicBeforeZeroSize", with(sized(0, 3), [](auto& f) { f.magic = "KAVE"; }),
                   F::bad_magic_or_version},
        HeaderCase{"ZeroSizeBeforeFormat", with(sized(4, 0), [](auto& f) { f.format = "RGBA"; }),
                   F::zero_size},
        HeaderCase{"TooLargeBeforeStride", with(sized(5000, 1), [](auto& f) { f.stride = 1; }),
                   F::too_large},
        HeaderCase{"FormatBeforeStride",
                   with(sized(4, 3),
                        [](auto& f) {
                          f.format = "BGRA";
                          f.stride = 1;
                        }),
                   F::bad_pixel_format},
        HeaderCase{"StrideBeforeLength",
                   with(sized(4, 3),
                        [](auto& f) {
                          f.stride = 1;
                          f.length = 1;
                        }),
                   F::bad_stride}),
    kCaseName);

// ---- a server that sends what a case scripts

std::uint16_t port_of(int socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A socket bound to a loopback port of the system's choice, listening or not: a port that is
// bound but not listening refuses every connection.
int bound_socket() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

bool readable(int socket) {
  pollfd watched{socket, POLLIN, 0};
  return ::poll(&watched, 1, 20) > 0;
}

// Accepts one reader at a time, sends it the script, then either hangs up or waits for the
// reader to hang up (counting that). Its thread ends with it.
class ScriptedServer {
 public:
  enum class After { hang_up, wait_for_reader };

  ScriptedServer(std::vector<std::uint8_t> script, After after)
      : script_(std::move(script)), after_(after), listener_(bound_socket()) {
    if (listener_ >= 0 && ::listen(listener_, 8) == 0) {
      port_ = port_of(listener_);
      thread_ = std::thread([this] { serve(); });
    }
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }
  int closed_by_reader() const { return closed_by_reader_; }

 private:
  void serve() {
    while (!stop_) {
      if (!readable(listener_)) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++accepted_;
      std::size_t sent = 0;
      while (sent < script_.size()) {
        const ssize_t n =
            ::send(connection, script_.data() + sent, script_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (after_ == After::wait_for_reader) wait_for_reader(connection);
      ::close(connection);
    }
  }

  void wait_for_reader(int connection) {
    while (!stop_) {
      if (!readable(connection)) continue;
      std::array<char, 256> discard;
      if (::recv(connection, discard.data(), discard.size(), 0) <= 0) {
        ++closed_by_reader_;
        return;
      }
    }
  }

  const std::vector<std::uint8_t> script_;
  const After after_;
  const int listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_by_reader_{0};
  std::thread thread_;
};

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Reader : public ::testing::Test {
 protected:
  BridgeReader& reader_on(std::uint16_t port, std::chrono::milliseconds pause) {
    reader =
        std::make_unique<BridgeReader>(latest, clock, BridgeReaderSettings{port, pause, pause});
    EXPECT_TRUE(reader->start());
    return *reader;
  }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<LatestFrame> latest = std::make_shared<LatestFrame>();
  std::unique_ptr<BridgeReader> reader;
};

struct BadHeaderCase {
  const char* name;
  HeaderFields fields;
};

class ReaderOnBadHeader : public Reader, public ::testing::WithParamInterface<BadHeaderCase> {};

TEST_P(ReaderOnBadHeader, HangsUpAndConnectsAgain) {
  ScriptedServer server(header_bytes(GetParam().fields), ScriptedServer::After::wait_for_reader);
  ASSERT_NE(server.port(), 0);
  BridgeReader& r = reader_on(server.port(), kShortPause);
  ASSERT_TRUE(eventually([&] { return server.closed_by_reader() >= 3; }));
  r.stop();
  const BridgeReaderCounts counts = r.counts();
  EXPECT_GE(counts.bad_headers, 3u);
  // Only the connection stop() came upon may have ended without its header.
  EXPECT_LE(counts.connections - counts.bad_headers, 1u);
  EXPECT_EQ(counts.frames, 0u);
  EXPECT_EQ(latest->copy().arrived_ns, 0);
}

INSTANTIATE_TEST_SUITE_P(Headers, ReaderOnBadHeader,
                         ::testing::Values(BadHeaderCase{"StrideOneOver",
                                                         with(sized(4, 3),
                                                              [](auto& f) { f.stride = 17; })},
                                           BadHeaderCase{"Width0", sized(0, 3)}),
                         kCaseName);

TEST_F(Reader, TakesFramesInTurnThenHangsUpOnABadHeader) {
  const std::vector<std::uint8_t> first{1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint8_t> second{11, 12, 13, 14, 15, 16, 17, 18};
  ScriptedServer server(header_bytes(sized(2, 1)) + first + header_bytes(sized(2, 1)) + second +
                            header_bytes(sized(4097, 1)),
                        ScriptedServer::After::wait_for_reader);
  BridgeReader& r = reader_on(server.port(), kEndlessPause);
  ASSERT_TRUE(eventually([&] { return server.closed_by_reader() == 1; }));
  EXPECT_EQ(r.counts().frames, 2u);
  EXPECT_EQ(r.counts().bad_headers, 1u);
  EXPECT_EQ(r.counts().connections, 1u);
  const ReceivedFrame frame = latest->copy();
  EXPECT_EQ(frame.bgra, second);
  EXPECT_EQ(frame.width, 2u);
  EXPECT_EQ(frame.height, 1u);
  EXPECT_EQ(frame.arrived_ns, steady_nanoseconds(*clock));
}

TEST_F(Reader, AShortFrameIsDroppedAndTheReaderConnectsAgain) {
  const std::vector<std::uint8_t> half(8, 0x55);
  ScriptedServer server(header_bytes(sized(2, 2)) + half, ScriptedServer::After::hang_up);
  BridgeReader& r = reader_on(server.port(), kShortPause);
  ASSERT_TRUE(eventually([&] { return r.counts().connections >= 3; }));
  r.stop();
  EXPECT_EQ(r.counts().frames, 0u);
  EXPECT_EQ(r.counts().bad_headers, 0u);
  EXPECT_TRUE(latest->copy().bgra.empty());
}

TEST_F(Reader, WithNothingListeningItKeepsTrying) {
  const int reserved = bound_socket();
  ASSERT_GE(reserved, 0);
  BridgeReader& r = reader_on(port_of(reserved), kShortPause);
  ASSERT_TRUE(eventually([&] { return r.counts().connect_attempts >= 5; }));
  EXPECT_LT(time_of([&] { r.stop(); }), kPrompt);
  EXPECT_EQ(r.counts().connections, 0u);
  EXPECT_GE(r.counts().pauses, 4u);
  ::close(reserved);
}

TEST_F(Reader, StopEndsAPauseAtOnce) {
  const int reserved = bound_socket();
  ASSERT_GE(reserved, 0);
  BridgeReader& r = reader_on(port_of(reserved), kEndlessPause);
  ASSERT_TRUE(eventually([&] { return r.counts().pauses == 1; }));
  EXPECT_LT(time_of([&] { r.stop(); }), kPrompt);
  EXPECT_EQ(r.counts().connect_attempts, 1u);
  ::close(reserved);
}

TEST_F(Reader, StopEndsAWaitingReadAtOnceAndTheReaderCanStartAgain) {
  ScriptedServer server({}, ScriptedServer::After::wait_for_reader);
  BridgeReader& r = reader_on(server.port(), kEndlessPause);
  ASSERT_TRUE(eventually([&] { return r.counts().connections == 1; }));
  EXPECT_LT(time_of([&] { r.stop(); }), kPrompt);
  EXPECT_TRUE(eventually([&] { return server.closed_by_reader() == 1; }));
  r.stop();  // a second stop does nothing

  ASSERT_TRUE(r.start());
  ASSERT_TRUE(eventually([&] { return r.counts().connections == 2; }));
  EXPECT_LT(time_of([&] { r.stop(); }), kPrompt);
  EXPECT_TRUE(eventually([&] { return server.closed_by_reader() == 2; }));
  EXPECT_EQ(server.accepted(), 2);
}

// ---- against the desktop program's camera bridge

class ReaderOnCameraBridge : public Reader {
 protected:
  void SetUp() override {
    runner = std::thread([this] { io.run(); });
    bridge = camera::CameraBridge::start(io, "127.0.0.1", 0, {});
    ASSERT_NE(bridge->bound_port(), 0);
  }
  void TearDown() override {
    reader.reset();
    bridge.reset();
    work.reset();
    if (runner.joinable()) runner.join();
  }

  // Offers the frame until the reader has made it the latest: frames offered before the bridge
  // accepted the reader go nowhere.
  bool arrives(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& bgra) {
    const auto frame = camera::make_camera_bridge_frame(width, height, bgra);
    if (!frame) return false;
    return eventually([&] {
      bridge->offer(*frame);
      const ReceivedFrame latest_frame = latest->copy();
      return latest_frame.width == width && latest_frame.height == height &&
             latest_frame.bgra == bgra;
    });
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner;
  std::shared_ptr<camera::CameraBridge> bridge;
};

TEST_F(ReaderOnCameraBridge, TheNewestFrameWinsAndIsStampedOnArrival) {
  BridgeReader& r = reader_on(bridge->bound_port(), 10ms);
  std::vector<std::uint8_t> first(3 * 2 * 4);
  for (std::size_t k = 0; k < first.size(); ++k) first[k] = static_cast<std::uint8_t>(k);
  ASSERT_TRUE(arrives(3, 2, first));
  EXPECT_EQ(latest->copy().arrived_ns, steady_nanoseconds(*clock));

  clock->advance(5s);
  const std::vector<std::uint8_t> second{10, 20, 30, 40, 50, 60, 70, 80};  // 1 x 2
  ASSERT_TRUE(arrives(1, 2, second));
  EXPECT_EQ(latest->copy().arrived_ns, steady_nanoseconds(*clock));
  EXPECT_GE(r.counts().frames, 2u);
  EXPECT_EQ(r.counts().bad_headers, 0u);

  // And the stream draws it: 1 x 2 fills the height at scale 360, 360 columns from x = 460.
  const FrameGenerator generator(latest, clock);
  std::vector<std::uint8_t> sample(sample_size(SampleFormat::rgb32, 1280, 720));
  ASSERT_EQ(generator.create_frame(sample, 1280 * 4, SampleFormat::rgb32), kOk);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t k = (std::size_t{y} * 1280 + x) * 4;
    return std::vector<std::uint8_t>(sample.begin() + static_cast<std::ptrdiff_t>(k),
                                     sample.begin() + static_cast<std::ptrdiff_t>(k + 4));
  };
  EXPECT_EQ(at(459, 0), (std::vector<std::uint8_t>{9, 9, 9, 255}));
  EXPECT_EQ(at(460, 0), (std::vector<std::uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(at(819, 719), (std::vector<std::uint8_t>{50, 60, 70, 255}));
  EXPECT_EQ(at(820, 719), (std::vector<std::uint8_t>{9, 9, 9, 255}));

  EXPECT_LT(time_of([&] { r.stop(); }), kPrompt);
}

}  // namespace
}  // namespace tessarix::media_source::bridge_reader_test
