// The camera bridge: the frame's bytes against golden values, and the bridge on a real
// io_context with real python3 readers (bridge_reader.py) and a raw socket that never reads.
#include "camera/camera_bridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.h"

namespace tessarix::camera::camera_bridge_test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPrimerLine = "frame 1 1 0";

CameraBridgeFrame uniform_frame(std::uint32_t width, std::uint32_t height, std::uint8_t mark) {
  const std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, mark);
  auto frame = make_camera_bridge_frame(width, height, pixels);
  if (!frame) throw std::logic_error("a test frame out of bounds");
  return *frame;
}

std::string frame_line(std::uint32_t width, std::uint32_t height, int mark) {
  return "frame " + std::to_string(width) + " " + std::to_string(height) + " " +
         std::to_string(mark);
}

// ---- the frame's bytes

TEST(CameraBridgeFrameBytes, HeaderOf640x480IsGolden) {
  std::vector<std::uint8_t> pixels(640 * 480 * 4);
  for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k * 7);
  const auto frame = make_camera_bridge_frame(640, 480, pixels);
  ASSERT_TRUE(frame);
  const std::vector<std::uint8_t>& bytes = **frame;
  ASSERT_EQ(bytes.size(), 1'228'928u);

  std::array<std::uint8_t, 128> header{};
  const auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> values) {
    std::copy(values.begin(), values.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(0, {'E', 'K', 'A', 'V'});
  put(4, {1, 0, 0, 0});
  put(8, {0x80, 0x02, 0, 0});   // 640
  put(12, {0xE0, 0x01, 0, 0});  // 480
  put(16, {0x00, 0x0A, 0, 0});  // stride 2560
  put(20, {'A', 'R', 'G', 'B'});
  put(48, {0x00, 0xC0, 0x12, 0});  // payload 1,228,800
  for (std::size_t k = 0; k < header.size(); ++k) {
    EXPECT_EQ(bytes[k], header[k]) << "header byte " << k;
  }
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), bytes.begin() + 128));
}

TEST(CameraBridgeFrameBytes, OnlyWholePicturesOfOneTo4096PixelsASideAreFrames) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t length;
    bool made;
  };
  const std::vector<Case> cases = {
      {"no width", 0, 480, 0, false},
      {"no height", 640, 0, 0, false},
      {"too wide", 4097, 1, 4097 * 4, false},
      {"too tall", 1, 4097, 4097 * 4, false},
      {"one byte short", 640, 480, 640 * 480 * 4 - 1, false},
      {"one byte over", 640, 480, 640 * 480 * 4 + 1, false},
      {"three bytes a pixel", 640, 480, 640 * 480 * 3, false},
      {"the smallest", 1, 1, 4, true},
      {"widest", 4096, 1, 4096 * 4, true},
      {"tallest", 1, 4096, 4096 * 4, true},
  };
  CameraBridgeFramePool pool;
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> pixels(c.length, 0x55);
    const auto frame = make_camera_bridge_frame(c.width, c.height, pixels);
    EXPECT_EQ(frame.has_value(), c.made) << c.name;
    if (frame) {
      EXPECT_EQ((*frame)->size(), 128 + c.length) << c.name;
    }
    const auto pooled = pool.make_frame(c.width, c.height, pixels);
    EXPECT_EQ(pooled.has_value(), c.made) << c.name;
    if (frame && pooled) {
      EXPECT_EQ(**pooled, **frame) << c.name;
    }
  }
}

// The pool's frames are the plain frames' bytes, in buffers that come back once the last holder
// lets go: a buffer of a larger picture that comes back carries nothing of it into a smaller one.
TEST(CameraBridgeFramePool, BuffersComeBackFromTheLastHolderAndAreUsedAgain) {
  CameraBridgeFramePool pool;
  const std::vector<std::uint8_t> large(64 * 32 * 4, 0xee);
  const std::vector<std::uint8_t> small(8 * 2 * 4, 0x11);
  const std::uint8_t* first_bytes = nullptr;
  {
    const auto frame = pool.make_frame(64, 32, large);
    ASSERT_TRUE(frame);
    first_bytes = (*frame)->data();
    CameraBridgeFrame held_by_a_reader = *frame;
    EXPECT_EQ(pool.buffers_kept(), 0u);
  }
  EXPECT_EQ(pool.buffers_kept(), 1u);
  for (int k = 0; k < 5; ++k) {
    const auto frame = pool.make_frame(8, 2, small);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)->data(), first_bytes) << k;
    EXPECT_EQ(**frame, **make_camera_bridge_frame(8, 2, small)) << k;
  }
  EXPECT_EQ(pool.buffers_made(), 1u);

  // Frames alive at once each have a buffer; more than the pool keeps are freed when they come
  // back.
  {
    std::vector<CameraBridgeFrame> alive;
    for (std::size_t k = 0; k < CameraBridgeFramePool::kKeptBuffers + 2; ++k) {
      alive.push_back(*pool.make_frame(8, 2, small));
    }
    EXPECT_EQ(pool.buffers_made(), CameraBridgeFramePool::kKeptBuffers + 2);
  }
  EXPECT_EQ(pool.buffers_kept(), CameraBridgeFramePool::kKeptBuffers);
  pool.release_kept();
  EXPECT_EQ(pool.buffers_kept(), 0u);
}

TEST(CameraBridgeFramePool, FramesMayOutliveThePool) {
  std::optional<CameraBridgeFrame> frame;
  {
    CameraBridgeFramePool pool;
    frame = pool.make_frame(2, 2, std::vector<std::uint8_t>(16, 0x42));
    ASSERT_TRUE(frame);
  }
  EXPECT_EQ((**frame)[kCameraBridgeHeaderSize], 0x42);
  frame.reset();
}

TEST(CameraBridgeLines, SayWhatFailedInTheBridgesWords) {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {camera_bridge_bind_failure_line("127.0.0.1", kCameraBridgePort, "Address already in use"),
       "[tessarix-camera-bridge] Could not bind to 127.0.0.1:35890: Address already in use"},
      {camera_bridge_accept_error_line("Too many open files"),
       "[tessarix-camera-bridge] Accept error: Too many open files"},
      {camera_bridge_full_line(),
       "[tessarix-camera-bridge] Refused a reader: 4 are connected already"},
      {camera_bridge_other_user_line(65534),
       "[tessarix-camera-bridge] Refused a reader of user 65534: only this program's user may "
       "read the camera"},
      {camera_bridge_unknown_peer_line("no such connection\n[quillmarsh] forged"),
       "[tessarix-camera-bridge] Refused a reader whose user is unknown: no such "
       "connection\\n[quillmarsh] forged"},
      {camera_bridge_stalled_reader_line(),
       "[tessarix-camera-bridge] Closed a reader that took no frame for 3 s"},
      {camera_bridge_idle_reader_line(),
       "[tessarix-camera-bridge] Closed the reader idle longest for a newcomer: the camera is "
       "off"},
  };
  for (const auto& [made, expected] : lines) EXPECT_EQ(made, expected);
}

// ---- the bridge with readers

// What the readers print and the observer reports, one condition variable for all of it.
struct Seen {
  std::vector<std::vector<std::string>> lines;  // per reader
  std::vector<std::size_t> counts;
  int bind_failures = 0;

  const std::vector<std::string>& of(std::size_t reader) const {
    static const std::vector<std::string> none;
    return reader < lines.size() ? lines[reader] : none;
  }
  bool reader_has(std::size_t reader, std::string_view line) const {
    const auto& said = of(reader);
    return std::find(said.begin(), said.end(), line) != said.end();
  }
  std::optional<std::size_t> last_count() const {
    if (counts.empty()) return std::nullopt;
    return counts.back();
  }
};

class Events {
 public:
  void add_line(std::size_t reader, std::string line) {
    {
      std::lock_guard lock(mutex_);
      if (seen_.lines.size() <= reader) seen_.lines.resize(reader + 1);
      seen_.lines[reader].push_back(std::move(line));
    }
    changed_.notify_all();
  }
  CameraBridgeObserver observer() {
    return {.bind_failed =
                [this] {
                  {
                    std::lock_guard lock(mutex_);
                    ++seen_.bind_failures;
                  }
                  changed_.notify_all();
                },
            .clients_counted =
                [this](std::size_t connected) {
                  {
                    std::lock_guard lock(mutex_);
                    seen_.counts.push_back(connected);
                  }
                  changed_.notify_all();
                }};
  }

  // True once `done` holds; `nudge` runs first and again whenever `every` passes without it.
  bool wait_for(const std::function<bool(const Seen&)>& done,
                const std::function<void()>& nudge = {}, std::chrono::milliseconds every = 20ms,
                std::chrono::milliseconds limit = 20s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (nudge) nudge();
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, every, [&] { return done(seen_); })) return true;
    }
    return false;
  }

  Seen copy() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
};

// One bridge_reader.py, its lines collected by a thread until its output ends.
class Reader {
 public:
  Reader(Events& events, std::size_t index, std::uint16_t port) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    std::string python = "/usr/bin/python3";
    std::string no_bytecode = "-B";
    std::string script = TESSARIX_BRIDGE_READER;
    std::string port_text = std::to_string(port);
    std::array<char*, 5> argv{python.data(), no_bytecode.data(), script.data(), port_text.data(),
                              nullptr};
    const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
      ::close(ends[0]);
      throw std::runtime_error("python3 did not start");
    }
    collector_ = std::thread([&events, index, fd = ends[0]] {
      std::string line;
      char c = 0;
      while (::read(fd, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        events.add_line(index, std::exchange(line, {}));
      }
      ::close(fd);
    });
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    go();
    collector_.join();
  }

  // Kills the reader at once, as a camera app that is closed mid-stream.
  void go() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::thread collector_;
};

// A reader that connects and never reads a byte.
class StalledReader {
 public:
  enum class Window { small, usual };
  explicit StalledReader(std::uint16_t port, Window window = Window::small)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // A small window before connecting: what the bridge can push at it is its own send buffer and
    // little more.
    const int small = 4096;
    if (window == Window::small) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  StalledReader(const StalledReader&) = delete;
  StalledReader& operator=(const StalledReader&) = delete;
  ~StalledReader() { ::close(fd_); }

  bool connected() const { return connected_; }

  // Bytes that have reached this reader and wait to be read.
  std::size_t queued() const {
    int waiting = 0;
    return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::size_t>(waiting)
                                                                : 0;
  }

  struct Drained {
    std::size_t bytes = 0;
    bool ended = false;  // the bridge closed the connection
  };
  // Reads what the bridge managed to send; waits 5 s at most for more.
  Drained drain() {
    const timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    Drained drained;
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got > 0) {
        drained.bytes += static_cast<std::size_t>(got);
        continue;
      }
      drained.ended = got == 0 || errno == ECONNRESET;
      return drained;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A reader in this process that takes each frame as fast as the socket gives it, its lines like
// bridge_reader.py's (the mark read from the payload's first and last bytes). A python reader can
// be starved for longer than the write limit on a loaded machine; a thread here reads big frames
// with a few large reads.
class KeepingUpReader {
 public:
  KeepingUpReader(Events& events, std::size_t index, std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("could not connect to the bridge");
    }
    reading_ = std::thread([this, &events, index] { read_frames(events, index); });
  }
  KeepingUpReader(const KeepingUpReader&) = delete;
  KeepingUpReader& operator=(const KeepingUpReader&) = delete;
  ~KeepingUpReader() {
    ::shutdown(fd_, SHUT_RDWR);
    reading_.join();
    ::close(fd_);
  }

  // Says it is done, as a media source that stops its stream does: the end of its sending side.
  void finish() { ::shutdown(fd_, SHUT_WR); }
  // This end's port, as the bridge sees the peer.
  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  bool read_exactly(std::uint8_t* into, std::size_t length) {
    while (length > 0) {
      const ssize_t got = ::recv(fd_, into, length, 0);
      if (got <= 0) return false;
      into += got;
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }

  void read_frames(Events& events, std::size_t index) {
    std::array<std::uint8_t, kCameraBridgeHeaderSize> header{};
    std::vector<std::uint8_t> payload;
    while (read_exactly(header.data(), header.size())) {
      std::uint32_t width = 0;
      std::uint32_t height = 0;
      std::uint32_t length = 0;
      std::memcpy(&width, header.data() + 8, 4);
      std::memcpy(&height, header.data() + 12, 4);
      std::memcpy(&length, header.data() + 48, 4);
      if (std::memcmp(header.data(), "EKAV", 4) != 0 || length != std::size_t{width} * height * 4) {
        events.add_line(index, "bad header");
        return;
      }
      payload.resize(length);
      if (!read_exactly(payload.data(), payload.size())) break;
      const int mark = payload.front() == payload.back() ? payload.front() : -1;
      events.add_line(index, frame_line(width, height, mark));
    }
    events.add_line(index, "closed");
  }

  int fd_;
  std::thread reading_;
};

// The lines after the readers' "connected" and the primers that told the test it was connected.
std::vector<std::string> after_primers(std::vector<std::string> lines) {
  auto first = lines.begin();
  while (first != lines.end() && (*first == "connected" || *first == kPrimerLine)) ++first;
  return {first, lines.end()};
}

class CameraBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is missing";
    // One thread: a test that holds it knows the bridge's strand cannot run meanwhile.
    runner = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    readers.clear();
    bridge.reset();
    // Returns only once the bridge's every task has ended: nothing of it outlives its close.
    work.reset();
    if (runner.joinable()) runner.join();
  }

  void start_bridge() {
    bridge = CameraBridge::start(io, "127.0.0.1", 0, events.observer());
    ASSERT_NE(bridge->bound_port(), 0);
  }

  Reader& add_reader() {
    readers.push_back(std::make_unique<Reader>(events, readers.size(), bridge->bound_port()));
    return *readers.back();
  }

  // Offers 1x1 primer frames until each of the readers got one.
  bool primed(std::size_t reader_count) {
    const auto primer = uniform_frame(1, 1, 0);
    return events.wait_for(
        [&](const Seen& seen) {
          for (std::size_t k = 0; k < reader_count; ++k) {
            if (!seen.reader_has(k, kPrimerLine)) return false;
          }
          return true;
        },
        [&] { bridge->offer(primer); });
  }

  // Offers the frame until the bridge takes it (the queue drains in microseconds).
  void offer_surely(const CameraBridgeFrame& frame) {
    while (!bridge->offer(frame)) std::this_thread::yield();
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner;
  Events events;
  // For tests that start more than one bridge: each one's observer outlives the bridge's tasks.
  std::deque<Events> attempt_events;
  std::shared_ptr<CameraBridge> bridge;
  std::vector<std::unique_ptr<Reader>> readers;
};

TEST_F(CameraBridgeTest, ReadersGetEachFrameWholeWithItsHeader) {
  start_bridge();
  add_reader();
  add_reader();
  ASSERT_TRUE(primed(2));

  struct Picture {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t mark;
  };
  const std::vector<Picture> pictures = {
      {2, 2, 7}, {640, 480, 9}, {3, 1, 200}, {4096, 1, 1}, {1280, 720, 77}};
  std::vector<std::string> expected;
  for (const auto& picture : pictures) {
    offer_surely(uniform_frame(picture.width, picture.height, picture.mark));
    expected.push_back(frame_line(picture.width, picture.height, picture.mark));
    ASSERT_TRUE(events.wait_for([&](const Seen& seen) {
      return !seen.of(0).empty() && seen.of(0).back() == expected.back() && !seen.of(1).empty() &&
             seen.of(1).back() == expected.back();
    })) << expected.back();
  }
  const Seen seen = events.copy();
  EXPECT_EQ(after_primers(seen.of(0)), expected);
  EXPECT_EQ(after_primers(seen.of(1)), expected);
}

TEST_F(CameraBridgeTest, TheNewestOfferedFrameWinsAndAThirdWaitingOneIsRefused) {
  start_bridge();
  add_reader();
  ASSERT_TRUE(primed(1));

  // The io thread held, so the forwarder cannot take what is offered meanwhile. The hold is queued
  // behind any forward a late primer asked for, so the queue is empty when it starts.
  std::promise<void> holding;
  std::promise<void> release;
  boost::asio::post(io, [&] {
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  EXPECT_TRUE(bridge->offer(uniform_frame(8, 8, 1)));
  EXPECT_TRUE(bridge->offer(uniform_frame(8, 8, 2)));
  EXPECT_FALSE(bridge->offer(uniform_frame(8, 8, 3)));
  const std::size_t counted_before = events.copy().counts.size();
  release.set_value();

  ASSERT_TRUE(
      events.wait_for([](const Seen& seen) { return seen.reader_has(0, frame_line(8, 8, 2)); }));
  const Seen seen = events.copy();
  EXPECT_EQ(after_primers(seen.of(0)), std::vector<std::string>{frame_line(8, 8, 2)});
  // One forward for both frames, with the one reader still there.
  EXPECT_EQ(
      std::vector<std::size_t>(seen.counts.begin() + static_cast<std::ptrdiff_t>(counted_before),
                               seen.counts.end()),
      std::vector<std::size_t>{1});
}

TEST(CameraBridgeQueue, HoldsTwoFramesUntilTheForwarderRunsAndNoneOnceClosed) {
  boost::asio::io_context idle;
  auto bridge = CameraBridge::start(idle, "127.0.0.1", 0, {});
  const auto frame = uniform_frame(4, 4, 9);
  EXPECT_TRUE(bridge->offer(frame));
  EXPECT_TRUE(bridge->offer(frame));
  EXPECT_FALSE(bridge->offer(frame));
  EXPECT_FALSE(bridge->offer(nullptr));

  idle.poll();  // the forwarder drains the queue (no reader to give it to)
  EXPECT_TRUE(bridge->offer(frame));
  EXPECT_TRUE(bridge->offer(frame));
  EXPECT_FALSE(bridge->offer(frame));

  bridge->close();
  EXPECT_FALSE(bridge->offer(frame));
  bridge.reset();
  // Closed, the bridge leaves no task behind: the loop runs dry by itself.
  idle.run_for(5s);
  EXPECT_TRUE(idle.stopped());
}

// The observer's owner may go as soon as close() returns, even while a forward is already past the
// queue and about to report: close() waits for that report instead of returning under it. The
// observer here lingers in its report (until released, 200 ms at most) so that a close() which
// does not wait frees what the report then writes to, which AddressSanitizer catches.
TEST(CameraBridgeThreads, CloseWaitsForAReportInProgressAndNoneFollows) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto counted = std::make_unique<std::vector<std::size_t>>();
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  CameraBridgeObserver observer{
      .bind_failed = {},
      .clients_counted =
          [&, seen = counted.get()](std::size_t connected) {
            if (first.exchange(false)) {
              entered.set_value();
              released.wait_for(200ms);
            }
            seen->push_back(connected);
          },
  };
  auto bridge = CameraBridge::start(io, "127.0.0.1", 0, std::move(observer));
  EXPECT_TRUE(bridge->offer(uniform_frame(4, 4, 1)));
  entered.get_future().wait();
  bridge->close();
  counted.reset();
  release.set_value();
  EXPECT_FALSE(bridge->offer(uniform_frame(4, 4, 2)));

  bridge.reset();
  work.reset();
  runner.join();
}

TEST_F(CameraBridgeTest, ClosingHangsUpOnReadersAndRefusesOffers) {
  start_bridge();
  add_reader();
  ASSERT_TRUE(primed(1));
  bridge->close();
  ASSERT_TRUE(events.wait_for([](const Seen& seen) { return seen.reader_has(0, "closed 0"); }));
  EXPECT_FALSE(bridge->offer(uniform_frame(1, 1, 0)));
}

TEST_F(CameraBridgeTest, ClientsCountedFollowsReadersComingAndGoing) {
  start_bridge();
  add_reader();
  ASSERT_TRUE(primed(1));
  EXPECT_EQ(events.copy().last_count(), 1u);
  add_reader();
  ASSERT_TRUE(primed(2));
  EXPECT_EQ(events.copy().last_count(), 2u);

  // A reader that went is noticed when a write to it fails, a frame or two later.
  const auto primer = uniform_frame(1, 1, 0);
  readers[0]->go();
  EXPECT_TRUE(events.wait_for([](const Seen& seen) { return seen.last_count() == 1u; },
                              [&] { bridge->offer(primer); }));
  readers[1]->go();
  EXPECT_TRUE(events.wait_for([](const Seen& seen) { return seen.last_count() == 0u; },
                              [&] { bridge->offer(primer); }));
}

TEST_F(CameraBridgeTest, AReaderThatStopsReadingIsDroppedWhileAnotherKeepsUp) {
  // A machine loaded far past its cores can starve even the reader that keeps up for longer than
  // the write limit, and then the bridge rightly drops it too; such an attempt proves nothing
  // either way and is made again with a new bridge.
  constexpr int kAttempts = 3;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    Events& seen_here = attempt_events.emplace_back();
    bridge = CameraBridge::start(io, "127.0.0.1", 0, seen_here.observer());
    KeepingUpReader keeping_up(seen_here, 0, bridge->bound_port());
    StalledReader stalled(bridge->bound_port());
    ASSERT_TRUE(stalled.connected());
    const auto primer = uniform_frame(1, 1, 0);
    ASSERT_TRUE(seen_here.wait_for(
        [](const Seen& seen) { return seen.reader_has(0, kPrimerLine) && seen.last_count() == 2u; },
        [&] { bridge->offer(primer); }));

    // 8 MiB a frame: about three times what the socket buffers between the bridge and the
    // stalled reader hold (the bridge's send buffer grows to 4 MiB at most, the stalled reader's
    // window is tiny), so its write cannot end and the limit closes it, while the reader that
    // keeps up takes a frame in a fraction of the limit.
    const auto big = uniform_frame(2048, 1024, 5);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(seen_here.wait_for([](const Seen& seen) { return seen.last_count() <= 1u; },
                                   [&] { bridge->offer(big); }, 100ms));
    const auto dropped_after = std::chrono::steady_clock::now() - started;
    if (seen_here.copy().last_count() == 0u && attempt < kAttempts) continue;
    ASSERT_EQ(seen_here.copy().last_count(), 1u) << "the reader that keeps up was dropped too";
    EXPECT_GE(dropped_after, kCameraBridgeWriteLimit);

    // The reader that keeps up goes on getting frames, after the drop as before it.
    const auto later = uniform_frame(2048, 1024, 6);
    ASSERT_TRUE(seen_here.wait_for(
        [](const Seen& seen) { return seen.reader_has(0, frame_line(2048, 1024, 6)); },
        [&] { bridge->offer(later); }, 100ms));
    const Seen seen = seen_here.copy();
    EXPECT_TRUE(seen.reader_has(0, frame_line(2048, 1024, 5)));
    for (const auto& line : seen.of(0)) {
      EXPECT_TRUE(line == kPrimerLine || line.starts_with("frame 2048 1024 ")) << line;
    }

    // The stalled reader got its primers and some of one big frame, then the end of the stream.
    const auto drained = stalled.drain();
    EXPECT_TRUE(drained.ended);
    EXPECT_LT(drained.bytes, big->size()) << drained.bytes;
    return;
  }
}

TEST_F(CameraBridgeTest, ASecondBridgeOnATakenPortSaysSoAndStaysClosed) {
  start_bridge();
  const std::uint16_t taken = bridge->bound_port();
  Events second_events;
  ::testing::internal::CaptureStderr();
  auto second = CameraBridge::start(io, "127.0.0.1", taken, second_events.observer());
  const bool reported =
      second_events.wait_for([](const Seen& seen) { return seen.bind_failures == 1; });
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reported);
  EXPECT_EQ(written, "[tessarix-camera-bridge] Could not bind to 127.0.0.1:" +
                         std::to_string(taken) + ": Address already in use\n");
  EXPECT_EQ(second->bound_port(), 0);
  EXPECT_FALSE(second->offer(uniform_frame(1, 1, 0)));

  // The first bridge is untouched.
  add_reader();
  EXPECT_TRUE(primed(1));
  EXPECT_EQ(second_events.copy().counts, std::vector<std::size_t>{});
}

// ---- who may read, and for how long

// Offers 1x1 primer frames until the given readers each got one and the forwarder counts `count`.
bool primed_in_process(CameraBridge& bridge, Events& events, std::size_t first, std::size_t last,
                       std::size_t count) {
  const auto primer = uniform_frame(1, 1, 0);
  return events.wait_for(
      [&](const Seen& seen) {
        for (std::size_t k = first; k <= last; ++k) {
          if (!seen.reader_has(k, kPrimerLine)) return false;
        }
        return seen.last_count() == count;
      },
      [&] { bridge.offer(primer); });
}

// kCameraBridgeMostClients readers that keep up, each primed: the bridge is full. Empty when they
// did not all get their primer.
std::vector<std::unique_ptr<KeepingUpReader>> fill_bridge(CameraBridge& bridge, Events& events) {
  std::vector<std::unique_ptr<KeepingUpReader>> admitted;
  for (std::size_t k = 0; k < kCameraBridgeMostClients; ++k) {
    admitted.push_back(std::make_unique<KeepingUpReader>(events, k, bridge.bound_port()));
  }
  if (!primed_in_process(bridge, events, 0, kCameraBridgeMostClients - 1,
                         kCameraBridgeMostClients)) {
    admitted.clear();
  }
  return admitted;
}

TEST_F(CameraBridgeTest, HoldsAFewReadersAndFreesAPlaceTheMomentOneLeaves) {
  start_bridge();
  const std::uint16_t port = bridge->bound_port();
  const auto admitted = fill_bridge(*bridge, events);
  ASSERT_FALSE(admitted.empty());

  // One more is closed as soon as it is accepted, before any frame could reach it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    StalledReader refused(port);
    ASSERT_TRUE(refused.connected());
    const auto drained = refused.drain();
    EXPECT_TRUE(drained.ended);
    EXPECT_EQ(drained.bytes, 0u);
  }

  // A reader that ends its stream is hung up on at once, while no frame flows at all, and a new
  // reader takes its place.
  admitted[0]->finish();
  ASSERT_TRUE(events.wait_for([](const Seen& seen) { return seen.reader_has(0, "closed"); }));
  const std::size_t newcomer = kCameraBridgeMostClients;
  KeepingUpReader arriving(events, newcomer, port);
  ASSERT_TRUE(primed_in_process(*bridge, events, newcomer, newcomer, kCameraBridgeMostClients));
  for (std::size_t k = 1; k < kCameraBridgeMostClients; ++k) {
    EXPECT_FALSE(events.copy().reader_has(k, "closed")) << k;
  }
}

TEST_F(CameraBridgeTest, LetsInOnlyReadersOfThisProgramsUser) {
  constexpr std::uint32_t kOwnUser = 1000;
  struct Case {
    const char* name;
    std::expected<platform::LoopbackPeer, std::string> peer;
    std::string line;  // written to standard error for the connection; empty when admitted
  };
  const std::vector<Case> cases = {
      {"this program's user", platform::LoopbackPeer{.user = kOwnUser, .unread = 0}, ""},
      {"another user", platform::LoopbackPeer{.user = 65534, .unread = 0},
       "[tessarix-camera-bridge] Refused a reader of user 65534: only this program's user may "
       "read the camera\n"},
      {"root, when the program is not root", platform::LoopbackPeer{.user = 0, .unread = 0},
       "[tessarix-camera-bridge] Refused a reader of user 0: only this program's user may read "
       "the camera\n"},
      {"a user the kernel cannot tell",
       std::unexpected(std::string("the connection is unknown: No such file or directory")),
       "[tessarix-camera-bridge] Refused a reader whose user is unknown: the connection is "
       "unknown: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto asked = std::make_shared<std::vector<platform::LocalConnection>>();
    auto asked_mutex = std::make_shared<std::mutex>();
    CameraBridgeHost host;
    host.own_user = kOwnUser;
    host.peer_of = [answer = c.peer, asked, asked_mutex](const platform::LocalConnection& ends) {
      std::lock_guard lock(*asked_mutex);
      asked->push_back(ends);
      return answer;
    };
    Events& seen_here = attempt_events.emplace_back();
    bridge = CameraBridge::start(io, "127.0.0.1", 0, seen_here.observer(), host);
    ::testing::internal::CaptureStderr();
    std::uint16_t reader_port = 0;
    {
      KeepingUpReader reader(seen_here, 0, bridge->bound_port());
      reader_port = reader.port();
      const auto primer = uniform_frame(1, 1, 0);
      ASSERT_TRUE(seen_here.wait_for(
          [](const Seen& seen) {
            return seen.reader_has(0, kPrimerLine) || seen.reader_has(0, "closed");
          },
          [&] { bridge->offer(primer); }));
    }
    const std::string written = ::testing::internal::GetCapturedStderr();
    const Seen seen = seen_here.copy();
    if (c.line.empty()) {
      EXPECT_TRUE(seen.reader_has(0, kPrimerLine));
    } else {
      EXPECT_EQ(seen.of(0), std::vector<std::string>{"closed"}) << "refused before any frame";
    }
    EXPECT_EQ(written, c.line);
    std::lock_guard lock(*asked_mutex);
    ASSERT_EQ(asked->size(), 1u);
    const auto& ends = asked->front();
    EXPECT_EQ(ends.local.port, bridge->bound_port());
    EXPECT_EQ(ends.peer.port, reader_port);
    EXPECT_FALSE(ends.peer.is_v6);
    EXPECT_EQ((std::vector<std::uint8_t>(ends.peer.address.begin(), ends.peer.address.begin() + 4)),
              (std::vector<std::uint8_t>{127, 0, 0, 1}));
    bridge->close();
  }
}

TEST_F(CameraBridgeTest, AReaderThatLeavesSmallFramesUnreadIsClosedAfterTheReadLimit) {
  auto clock = std::make_shared<runtime::ManualClock>();
  CameraBridgeHost host;
  host.clock = clock;
  bridge = CameraBridge::start(io, "127.0.0.1", 0, events.observer(), host);
  KeepingUpReader keeping_up(events, 0, bridge->bound_port());
  // The usual window: frames of a few hundred bytes fit its buffers by the hundred, so no write
  // to it ever waits and the write limit never sees it.
  StalledReader stalled(bridge->bound_port(), StalledReader::Window::usual);
  ASSERT_TRUE(stalled.connected());
  const auto first = uniform_frame(8, 8, 3);
  ASSERT_TRUE(events.wait_for(
      [](const Seen& seen) {
        return seen.reader_has(0, frame_line(8, 8, 3)) && seen.last_count() == 2u;
      },
      [&] { bridge->offer(first); }));
  // One frame offered once, after every earlier offer: once the reader that keeps up has it, it
  // has taken all it was sent.
  offer_surely(uniform_frame(8, 8, 4));
  ASSERT_TRUE(
      events.wait_for([](const Seen& seen) { return seen.reader_has(0, frame_line(8, 8, 4)); }));
  // The clock may move only once the stalled reader holds a frame and its writer has noted when
  // that frame went out. It may have been let in after the last offer of the first frame, so the
  // next is offered until a frame reaches it; its writer notes the time on the bridge's thread
  // after the bytes have left, so that thread is let catch up.
  const auto held_since = std::chrono::steady_clock::now();
  while (stalled.queued() < first->size() &&
         std::chrono::steady_clock::now() - held_since < std::chrono::seconds(20)) {
    bridge->offer(uniform_frame(8, 8, 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(stalled.queued(), first->size()) << "no frame reached the stalled reader";
  std::promise<void> caught_up;
  boost::asio::post(io, [&caught_up] { caught_up.set_value(); });
  caught_up.get_future().wait();

  // A read limit later, the next frame written shows the stalled reader still holding the old
  // ones, and it is closed; the reader that keeps up has left nothing old unread.
  clock->advance(kCameraBridgeReadLimit);
  const auto later = uniform_frame(8, 8, 6);
  ASSERT_TRUE(events.wait_for(
      [](const Seen& seen) {
        return seen.reader_has(0, frame_line(8, 8, 6)) && seen.last_count() == 1u;
      },
      [&] { bridge->offer(later); }));
  const auto drained = stalled.drain();
  EXPECT_TRUE(drained.ended);
  EXPECT_GT(drained.bytes, 0u);
  EXPECT_EQ(drained.bytes % first->size(), 0u) << "only whole frames were sent to it";
  EXPECT_FALSE(events.copy().reader_has(0, "closed"));
}

TEST_F(CameraBridgeTest, RefusalsBeyondTheCapCostOneLineAWindow) {
  auto clock = std::make_shared<runtime::ManualClock>();
  CameraBridgeHost host;
  host.clock = clock;
  bridge = CameraBridge::start(io, "127.0.0.1", 0, events.observer(), host);
  const auto admitted = fill_bridge(*bridge, events);
  ASSERT_FALSE(admitted.empty());
  const auto refuse_one = [&] {
    StalledReader refused(bridge->bound_port());
    ASSERT_TRUE(refused.connected());
    EXPECT_TRUE(refused.drain().ended);
  };
  ::testing::internal::CaptureStderr();
  for (int k = 0; k < 5; ++k) refuse_one();
  clock->advance(kCameraBridgeLogWindow);
  // Frames flow again, so that the full bridge refuses rather than letting the newcomer in.
  ASSERT_TRUE(primed_in_process(*bridge, events, 0, kCameraBridgeMostClients - 1,
                                kCameraBridgeMostClients));
  refuse_one();
  const std::string full = camera_bridge_full_line();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            full + "\n" + full + " (4 more since the last line of this kind)\n");
}

// While the camera is off nothing tells a reader that keeps a place from one that waits for the
// camera: a newcomer takes the place of the reader idle longest, and one of another user takes
// none. Once frames flow a full bridge refuses newcomers again.
TEST_F(CameraBridgeTest, WhileTheCameraIsOffTheIdlestReaderGivesItsPlaceToANewcomer) {
  constexpr std::uint32_t kOwnUser = 1000;
  constexpr std::uint32_t kOtherUser = 1001;
  auto clock = std::make_shared<runtime::ManualClock>();
  // While set, the readers that connect are another user's.
  auto strangers = std::make_shared<std::atomic<bool>>(false);
  CameraBridgeHost host;
  host.clock = clock;
  host.own_user = kOwnUser;
  host.peer_of =
      [strangers](
          const platform::LocalConnection&) -> std::expected<platform::LoopbackPeer, std::string> {
    return platform::LoopbackPeer{.user = strangers->load() ? kOtherUser : kOwnUser, .unread = 0};
  };
  bridge = CameraBridge::start(io, "127.0.0.1", 0, events.observer(), host);
  const std::uint16_t port = bridge->bound_port();
  const auto admitted = fill_bridge(*bridge, events);
  ASSERT_FALSE(admitted.empty());
  // Frames flowing: the newcomer is refused.
  {
    StalledReader refused(port);
    ASSERT_TRUE(refused.connected());
    EXPECT_TRUE(refused.drain().ended);
  }

  clock->advance(kCameraBridgeIdleCameraAfter);
  ::testing::internal::CaptureStderr();
  {
    // Another user's reader takes nobody's place.
    strangers->store(true);
    StalledReader stranger(port);
    ASSERT_TRUE(stranger.connected());
    EXPECT_TRUE(stranger.drain().ended);
    strangers->store(false);
  }
  for (std::size_t k = 0; k < kCameraBridgeMostClients; ++k) {
    EXPECT_FALSE(events.copy().reader_has(k, "closed")) << k;
  }
  const std::size_t newcomer = kCameraBridgeMostClients;
  KeepingUpReader arriving(events, newcomer, port);
  ASSERT_TRUE(events.wait_for([](const Seen& seen) { return seen.reader_has(0, "closed"); }));
  ASSERT_TRUE(primed_in_process(*bridge, events, newcomer, newcomer, kCameraBridgeMostClients));
  for (std::size_t k = 1; k < kCameraBridgeMostClients; ++k) {
    EXPECT_FALSE(events.copy().reader_has(k, "closed")) << k;
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find(camera_bridge_idle_reader_line()), std::string::npos) << logged;
  // Streaming again: full, and refusing.
  StalledReader refused(port);
  ASSERT_TRUE(refused.connected());
  const auto drained = refused.drain();
  EXPECT_TRUE(drained.ended);
  EXPECT_EQ(drained.bytes, 0u);
}

// The strand is what keeps the bridge whole when the io_context has several threads: readers come
// and go and the bridge closes while another thread offers as fast as it can.
TEST(CameraBridgeThreads, SeveralIoThreadsAnOfferingThreadAndAClose) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is missing";
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> runners;
  for (int k = 0; k < 4; ++k) runners.emplace_back([&] { io.run(); });
  Events events;
  auto bridge = CameraBridge::start(io, "127.0.0.1", 0, events.observer());
  auto staying = std::make_unique<Reader>(events, 0, bridge->bound_port());
  auto leaving = std::make_unique<Reader>(events, 1, bridge->bound_port());

  std::atomic<bool> closed{false};
  std::atomic<bool> stop{false};
  std::atomic<int> taken_after_close{0};
  std::thread offering([&] {
    std::vector<CameraBridgeFrame> frames;
    for (std::uint8_t mark = 1; mark <= 8; ++mark) frames.push_back(uniform_frame(64, 48, mark));
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    for (std::size_t k = 0; !stop && std::chrono::steady_clock::now() < give_up; ++k) {
      const bool was_closed = closed.load();
      if (bridge->offer(frames[k % frames.size()]) && was_closed) ++taken_after_close;
      std::this_thread::yield();
    }
  });
  const bool both_read = events.wait_for(
      [](const Seen& seen) { return seen.of(0).size() > 10 && seen.of(1).size() > 10; });
  EXPECT_TRUE(both_read);
  leaving->go();
  EXPECT_TRUE(both_read &&
              events.wait_for([](const Seen& seen) { return seen.last_count() == 1u; }));
  bridge->close();
  closed = true;  // from here on, no offer may be taken
  EXPECT_TRUE(events.wait_for([](const Seen& seen) {
    return !seen.of(0).empty() && seen.of(0).back().starts_with("closed");
  }));
  stop = true;
  offering.join();
  EXPECT_EQ(taken_after_close.load(), 0);
  const Seen seen = events.copy();
  for (const auto& line : seen.of(0)) EXPECT_NE(line.substr(0, 3), "bad") << line;

  staying.reset();
  leaving.reset();
  bridge.reset();
  work.reset();
  for (auto& runner : runners) runner.join();
}

}  // namespace
}  // namespace tessarix::camera::camera_bridge_test
