// The cable's frames: the pending queue's media policy, the deadline rule, the writers' bound on
// their pending queue, and the Android accessory's reader and writer over a scripted bulk pipe.
#include "cable/cable_frames.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cable_test_support.h"

namespace tessarix::cable {
namespace {

using namespace std::chrono_literals;
using testing::label_of;
using testing::labels_of;
using testing::length_bytes;
using testing::media_payload;
using testing::text_payload;
using testing::video_payload;
using Labels = std::vector<std::string>;

// ---- the media policy ----

struct PolicyCase {
  const char* name;
  std::vector<CablePayload> queued;
  CablePayload arriving;
  Labels expected;
};

TEST(CablePendingPolicy, PlacesEachPayloadByItsKindAndFlags) {
  const std::vector<PolicyCase> cases = {
      {"a keyframe purges every queued screen-video frame and goes last",
       {text_payload("A"), video_payload("V1", false), text_payload("B"),
        video_payload("V2", false)},
       video_payload("K", true),
       {"A", "B", "K"}},
      {"a keyframe purges an older keyframe as well",
       {video_payload("K1", true), text_payload("A")},
       video_payload("K2", true),
       {"A", "K2"}},
      {"bit 0 of the frame bits alone marks a keyframe",
       {video_payload("V1", false), text_payload("A")},
       media_payload("K", 3, 0, 1),
       {"A", "K"}},
      {"frame bits without bit 0 and flags 0 are no keyframe",
       {video_payload("V1", false)},
       media_payload("V2", 3, 0, 0x0100),
       {"V1", "V2"}},
      {"a keyframe leaves other kinds of media alone",
       {media_payload("S", 6, 0), video_payload("V1", false)},
       video_payload("K", true),
       {"S", "K"}},
      {"a screen-video frame that is no keyframe is appended and replaces nothing",
       {text_payload("A"), video_payload("V1", false)},
       video_payload("V2", false),
       {"A", "V1", "V2"}},
      {"kind 5 flags 0 goes right behind the kind 5 flags 2 frame",
       {media_payload("X", 5, 2), text_payload("A")},
       media_payload("Y", 5, 0),
       {"X", "Y", "A"}},
      {"kind 5 flags 0 alone goes to the very front",
       {text_payload("A"), text_payload("B")},
       media_payload("Y", 5, 0),
       {"Y", "A", "B"}},
      {"kind 5 flags 0 into an empty queue", {}, media_payload("Y", 5, 0), {"Y"}},
      {"kind 5 flags 0 replaces the older one and follows the first flags 2 frame",
       {text_payload("A"), media_payload("Y1", 5, 0), media_payload("X", 5, 2), text_payload("B")},
       media_payload("Y2", 5, 0),
       {"A", "X", "Y2", "B"}},
      {"a second kind 5 flags 2 frame replaces the first and goes to the very front",
       {text_payload("A"), media_payload("X", 5, 2), text_payload("B")},
       media_payload("Z", 5, 2),
       {"Z", "A", "B"}},
      {"kind 5 with other flags is appended",
       {media_payload("X", 5, 2)},
       media_payload("W", 5, 1),
       {"X", "W"}},
      {"23 bytes beginning TXMP are no media frame",
       {video_payload("V1", false)},
       CablePayload("TXMP\x03\x01\x00\x05" + std::string(15, 'x')),
       {"V1", "TXMP\x03\x01\x00\x05" + std::string(15, 'x')}},
      {"message texts keep their order",
       {text_payload("A"), text_payload("B")},
       text_payload("C"),
       {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingFrames pending(c.queued.begin(), c.queued.end());
    enqueue_outgoing_cable_frame(pending, c.arriving);
    EXPECT_EQ(labels_of(pending), c.expected);
  }
}

TEST(CableFrames, DeadlineGrowsWithThePayloadAtTwoMebibytesPerSecond) {
  const std::vector<std::pair<std::size_t, std::int64_t>> cases = {
      {0, 2'000},         {1'000, 2'000},     {2'097, 2'000},      {2'098, 2'001},
      {2'097'152, 3'000}, {3'000'000, 3'430}, {12'582'912, 8'000},
  };
  for (const auto& [length, millis] : cases) {
    EXPECT_EQ(frame_write_deadline(length).count(), millis) << length;
  }
}

TEST(CableFrames, FrameBytesAreTheBigEndianLengthThenThePayload) {
  EXPECT_EQ(cable_frame_bytes("hi"), std::string("\x00\x00\x00\x02hi", 6));
  const std::string large(0x010203, 'x');
  EXPECT_EQ(cable_frame_bytes(large).substr(0, 4), std::string("\x00\x01\x02\x03", 4));
  EXPECT_EQ(cable_frame_bytes(large).size(), large.size() + 4);
}

TEST(CablePendingPolicy, WritersTakeFromTheSendQueueOnlyUpToTheBound) {
  {
    auto [sender, receiver] = make_cable_channel(128);
    for (int i = 0; i < 100; ++i) {
      CablePayload payload = "t";
      ASSERT_TRUE(sender.try_send(payload));
    }
    PendingFrames pending;
    take_waiting_payloads(receiver, pending);
    EXPECT_EQ(pending.size(), kPendingFrameLimit);
    PendingFrames more;
    take_waiting_payloads(receiver, more);
    EXPECT_EQ(more.size(), 100 - kPendingFrameLimit) << "the rest stayed in the send queue";
  }
  {
    // Bytes bound it too: one large payload is always allowed, nothing else behind it.
    auto [sender, receiver] = make_cable_channel(8);
    CablePayload small = "s";
    ASSERT_TRUE(sender.try_send(small));
    PendingFrames pending{CablePayload(kPendingByteLimit, 'x')};
    take_waiting_payloads(receiver, pending);
    EXPECT_EQ(pending.size(), 1u);
    pending.front().resize(kPendingByteLimit - 1);
    take_waiting_payloads(receiver, pending);
    EXPECT_EQ(pending.size(), 2u);
  }
}

// ---- the Android reader ----

BulkResult bulk(BulkStatus status, std::size_t bytes = 0, std::string error = {}) {
  return {status, bytes, std::move(error)};
}

BulkResult delivered(std::string_view bytes, BulkStatus status = BulkStatus::completed) {
  return bulk(status, bytes.size(), std::string(bytes));
}

// A bulk pipe that answers IN transfers from a script: each step is what one transfer brings
// (bytes travel in `error` for the script's convenience and are copied into the buffer). Once
// the script is used up, the writer counts as finished, so the reader stops with success.
class ScriptedInPipe final : public BulkPipe, public WriterFinished {
 public:
  ScriptedInPipe(std::vector<BulkResult> steps, CableReceiver* inbound)
      : steps_(steps.begin(), steps.end()), inbound_(inbound) {}

  BulkResult read_in(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                     std::chrono::milliseconds timeout) override {
    endpoints.push_back(endpoint);
    timeouts.push_back(timeout);
    collect();
    delivered_before.push_back(payloads.size());
    if (steps_.empty()) {
      ADD_FAILURE() << "a transfer after the script was used up";
      return bulk(BulkStatus::failed, 0, "script used up");
    }
    BulkResult step = std::move(steps_.front());
    steps_.pop_front();
    const bool carries_bytes = step.status == BulkStatus::completed ||
                               step.status == BulkStatus::timed_out ||
                               step.status == BulkStatus::interrupted;
    if (carries_bytes && step.bytes > 0) {
      std::copy(step.error.begin(), step.error.end(), buffer.begin());
      step.error.clear();
    }
    return step;
  }
  BulkResult write_out(std::uint8_t, std::span<const std::uint8_t>,
                       std::chrono::milliseconds) override {
    ADD_FAILURE() << "the reader never writes";
    return bulk(BulkStatus::failed);
  }
  bool finished() const override { return steps_.empty(); }

  void collect() {
    if (inbound_ == nullptr) return;
    while (auto payload = inbound_->try_receive()) payloads.push_back(std::move(*payload));
  }

  std::vector<std::uint8_t> endpoints;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<std::size_t> delivered_before;  // payloads that had arrived before each transfer
  std::vector<std::string> payloads;

 private:
  std::deque<BulkResult> steps_;
  CableReceiver* inbound_;
};

struct ReaderRun {
  std::expected<void, std::string> result;
  std::vector<std::string> payloads;
  std::vector<std::size_t> delivered_before;
  std::vector<std::chrono::milliseconds> timeouts;
};

ReaderRun run_reader(std::vector<BulkResult> steps) {
  auto [sender, receiver] = make_cable_channel(kInboundFrameCapacity);
  ScriptedInPipe pipe(std::move(steps), &receiver);
  auto result = read_android_usb_frames(pipe, 0x81, sender, pipe);
  pipe.collect();
  EXPECT_TRUE(std::ranges::all_of(pipe.endpoints, [](auto e) { return e == 0x81; }));
  return {std::move(result), pipe.payloads, pipe.delivered_before, pipe.timeouts};
}

TEST(AndroidCableReader, SplitsFramesOutOfWhateverTheTransfersBring) {
  const std::string one = cable_frame_bytes(text_payload("one"));
  const std::string two = cable_frame_bytes(video_payload("two", true, 300));
  {
    SCOPED_TRACE("a frame split over three transfers arrives once the last part has");
    auto run = run_reader(
        {delivered(one.substr(0, 2)), delivered(one.substr(2, 5)), delivered(one.substr(7))});
    ASSERT_TRUE(run.result);
    EXPECT_EQ(labels_of(run.payloads), Labels{"one"});
    EXPECT_EQ(run.delivered_before, (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_TRUE(std::ranges::all_of(run.timeouts, [](auto t) { return t == 20ms; }));
  }
  {
    SCOPED_TRACE("two frames in one transfer, both in order");
    auto run = run_reader({delivered(one + two)});
    ASSERT_TRUE(run.result);
    EXPECT_EQ(labels_of(run.payloads), (Labels{"one", "two"}));
  }
  {
    SCOPED_TRACE("time-outs and empty successes between the parts change nothing");
    auto run = run_reader({delivered(one.substr(0, 3)), delivered("", BulkStatus::timed_out),
                           delivered(""), delivered(one.substr(3) + two.substr(0, 100)),
                           delivered("", BulkStatus::timed_out), delivered(two.substr(100))});
    ASSERT_TRUE(run.result);
    EXPECT_EQ(labels_of(run.payloads), (Labels{"one", "two"}));
  }
  {
    SCOPED_TRACE("the length arriving byte by byte");
    std::vector<BulkResult> steps;
    for (char byte : one) steps.push_back(delivered(std::string(1, byte)));
    auto run = run_reader(std::move(steps));
    ASSERT_TRUE(run.result);
    EXPECT_EQ(labels_of(run.payloads), Labels{"one"});
  }
  {
    SCOPED_TRACE("timed-out and interrupted transfers that moved bytes count as delivered");
    auto run = run_reader({delivered(one.substr(0, 6), BulkStatus::timed_out),
                           delivered(one.substr(6), BulkStatus::interrupted)});
    ASSERT_TRUE(run.result);
    EXPECT_EQ(labels_of(run.payloads), Labels{"one"});
  }
}

TEST(AndroidCableReader, FrameLengthsFromOneTo12MebibytesAreAccepted) {
  {
    auto run = run_reader({delivered(length_bytes(0))});
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "invalid Android USB frame length");
  }
  {
    // Refused on its 4 length bytes alone, before a buffer of that size exists or more is read.
    auto run = run_reader({delivered(length_bytes(12'582'913))});
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "invalid Android USB frame length");
    auto huge = run_reader({delivered(std::string("\xff\xff\xff\xff", 4))});
    EXPECT_EQ(huge.result.error(), "invalid Android USB frame length");
  }
  {
    const std::string largest = cable_frame_bytes(std::string(kLargestCableFrame, 'L'));
    std::vector<BulkResult> steps;
    for (std::size_t at = 0; at < largest.size(); at += kAndroidReadChunk) {
      steps.push_back(delivered(std::string_view(largest).substr(at, kAndroidReadChunk)));
    }
    auto run = run_reader(std::move(steps));
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.payloads.size(), 1u);
    EXPECT_EQ(run.payloads[0].size(), kLargestCableFrame);
  }
  {
    auto run = run_reader({delivered(cable_frame_bytes("x"))});
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.payloads, std::vector<std::string>{"x"});
  }
}

TEST(AndroidCableReader, StopsOnTheBusFailuresWithTheLibrarysText) {
  const std::vector<std::pair<BulkResult, std::string>> cases = {
      {bulk(BulkStatus::no_device, 0, "No such device (it may have been disconnected)"),
       "reading Android USB input endpoint 0x81 failed: No such device (it may have been "
       "disconnected)"},
      {bulk(BulkStatus::interrupted, 0, "System call interrupted (perhaps due to signal)"),
       "reading Android USB input endpoint 0x81 failed: System call interrupted (perhaps due to "
       "signal)"},
      {bulk(BulkStatus::failed, 0, "Pipe error"),
       "reading Android USB input endpoint 0x81 failed: Pipe error"},
  };
  for (const auto& [step, text] : cases) {
    auto [sender, receiver] = make_cable_channel(kInboundFrameCapacity);
    ScriptedInPipe pipe({step, delivered("never read")}, &receiver);
    auto result = read_android_usb_frames(pipe, 0x81, sender, pipe);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
  }
}

TEST(AndroidCableReader, StopsForAFinishedWriterAndForAGoneSession) {
  {
    // The writer's end is checked before every transfer: none is made once it has finished.
    ScriptedInPipe pipe({}, nullptr);
    auto [sender, receiver] = make_cable_channel(kInboundFrameCapacity);
    EXPECT_TRUE(read_android_usb_frames(pipe, 0x81, sender, pipe));
    EXPECT_TRUE(pipe.endpoints.empty());
  }
  {
    auto [sender, receiver] = make_cable_channel(kInboundFrameCapacity);
    receiver.close();
    ScriptedInPipe pipe({delivered(cable_frame_bytes("late")), delivered("unused")}, nullptr);
    auto result = read_android_usb_frames(pipe, 0x81, sender, pipe);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Android cable session stopped");
  }
}

// ---- the Android writer ----

// A bulk pipe for OUT transfers: each transfer is answered by `answer` (which may step the clock
// or block); what it accepts is collected in order.
class RecordingOutPipe final : public BulkPipe {
 public:
  using Answer = std::function<BulkResult(std::size_t index, std::span<const std::uint8_t> bytes)>;
  explicit RecordingOutPipe(Answer answer) : answer_(std::move(answer)) {}

  BulkResult read_in(std::uint8_t, std::span<std::uint8_t>, std::chrono::milliseconds) override {
    ADD_FAILURE() << "the writer never reads";
    return bulk(BulkStatus::failed);
  }
  BulkResult write_out(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                       std::chrono::milliseconds timeout) override {
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = sizes.size();
      endpoints.push_back(endpoint);
      sizes.push_back(bytes.size());
      timeouts.push_back(timeout);
    }
    auto result = answer_(index, bytes);
    std::lock_guard lock(mutex_);
    written.append(reinterpret_cast<const char*>(bytes.data()),
                   std::min(result.bytes, bytes.size()));
    return result;
  }

  std::mutex mutex_;
  std::vector<std::uint8_t> endpoints;
  std::vector<std::size_t> sizes;
  std::vector<std::chrono::milliseconds> timeouts;
  std::string written;

 private:
  Answer answer_;
};

BulkResult accept_all(std::span<const std::uint8_t> bytes) {
  return bulk(BulkStatus::completed, bytes.size());
}

TEST(AndroidCableWriter, CutsFramesIntoSixteenKibibyteTransfersInOrder) {
  auto [sender, receiver] = make_cable_channel(kAndroidSendQueueCapacity);
  const CablePayload big = video_payload("V", true, 40'000);
  ASSERT_TRUE(sender.send_blocking(text_payload("A")));
  ASSERT_TRUE(sender.send_blocking(big));
  ASSERT_TRUE(sender.send_blocking(text_payload("B")));
  sender.close();
  RecordingOutPipe pipe([](std::size_t, auto bytes) { return accept_all(bytes); });
  ASSERT_TRUE(write_android_usb_frames(receiver, pipe, 0x02));
  EXPECT_EQ(testing::labels_of(testing::split_frames(pipe.written)), (Labels{"A", "V", "B"}));
  EXPECT_EQ(pipe.written, cable_frame_bytes(text_payload("A")) + cable_frame_bytes(big) +
                              cable_frame_bytes(text_payload("B")));
  const std::size_t big_frame = big.size() + 4;
  EXPECT_EQ(pipe.sizes,
            (std::vector<std::size_t>{text_payload("A").size() + 4, 16'384, 16'384,
                                      big_frame - 32'768, text_payload("B").size() + 4}));
  EXPECT_TRUE(std::ranges::all_of(pipe.endpoints, [](auto e) { return e == 0x02; }));
}

struct DeadlineCase {
  const char* name;
  std::vector<std::chrono::nanoseconds> steps;  // time each transfer takes, by transfer
  std::vector<std::int64_t> timeouts;           // the time-outs the transfers were given, in ms
  std::optional<std::string> error;
};

TEST(AndroidCableWriter, TransferTimeOutsShrinkToTheDeadlineButNeverReachZero) {
  // A 40,000-byte payload: 3 transfers, a deadline of 2,019 ms.
  const std::vector<DeadlineCase> cases = {
      {"time left shrinks transfer by transfer", {700ms, 700ms, 0ms}, {2019, 1319, 619}, {}},
      {"less than a millisecond left still gets one", {2018'600us, 0ms, 0ms}, {2019, 1, 1}, {}},
      {"no time left fails the frame before the next transfer",
       {2019ms},
       {2019},
       "writing 40000-byte Android USB frame to endpoint 0x2 failed: Operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    auto [sender, receiver] = make_cable_channel(kAndroidSendQueueCapacity);
    ASSERT_TRUE(sender.send_blocking(CablePayload(40'000, 'p')));
    sender.close();
    RecordingOutPipe pipe([&](std::size_t index, auto bytes) {
      clock.advance(c.steps.at(index));
      return accept_all(bytes);
    });
    auto result = write_android_usb_frames(receiver, pipe, 0x02, clock);
    std::vector<std::int64_t> timeouts;
    for (auto t : pipe.timeouts) timeouts.push_back(t.count());
    EXPECT_EQ(timeouts, c.timeouts);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(AndroidCableWriter, FailedTransfersEndTheCableWithTheirText) {
  struct FailureCase {
    const char* name;
    BulkResult second;  // the answer to the frame's second transfer
    std::optional<std::string> error;
  };
  const std::vector<FailureCase> cases = {
      {"a transfer that moves 0 bytes", bulk(BulkStatus::completed, 0),
       "writing 40000-byte Android USB frame to endpoint 0x2 failed: Input/Output Error"},
      {"a time-out with nothing moved", bulk(BulkStatus::timed_out, 0, "Operation timed out"),
       "writing 40000-byte Android USB frame to endpoint 0x2 failed: Operation timed out"},
      {"an unplugged phone",
       bulk(BulkStatus::no_device, 0, "No such device (it may have been disconnected)"),
       "writing 40000-byte Android USB frame to endpoint 0x2 failed: No such device (it may have "
       "been disconnected)"},
      {"a time-out after some bytes is progress", bulk(BulkStatus::timed_out, 100), {}},
      {"an interruption after some bytes is progress", bulk(BulkStatus::interrupted, 1), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = make_cable_channel(kAndroidSendQueueCapacity);
    const CablePayload payload(40'000, 'p');
    ASSERT_TRUE(sender.send_blocking(payload));
    ASSERT_TRUE(sender.send_blocking(text_payload("after")));
    RecordingOutPipe pipe(
        [&](std::size_t index, auto bytes) { return index == 1 ? c.second : accept_all(bytes); });
    std::optional<std::expected<void, std::string>> result;
    if (!c.error) sender.close();
    result = write_android_usb_frames(receiver, pipe, 0x02);
    if (c.error) {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error(), *c.error);
      CablePayload next = text_payload("next");
      EXPECT_EQ(sender.try_send(next).error(), SendRefusal::closed)
          << "the session's next send sees the cable gone";
    } else {
      ASSERT_TRUE(*result);
      EXPECT_EQ(pipe.written, cable_frame_bytes(payload) + cable_frame_bytes(text_payload("after")))
          << "the next transfer continued after the bytes that went";
    }
  }
}

// A phone that takes one frame per permission: the writer stops taking from the send queue once
// its pending queue is at the bound, so the session's sends meet a full queue instead of the
// writer's memory growing, and no message text is lost or reordered on the way.
TEST(AndroidCableWriter, ASlowPhoneBackPressuresTheSessionInsteadOfGrowingThePendingQueue) {
  auto [sender, receiver] = make_cable_channel(kAndroidSendQueueCapacity);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t entered = 0, permits = 0;
  RecordingOutPipe pipe([&](std::size_t, auto bytes) {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return permits > 0; });
    --permits;
    return accept_all(bytes);
  });
  const auto wait_for_transfer = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered >= count; });
  };
  const auto allow = [&](std::size_t count) {
    std::lock_guard lock(mutex);
    permits += count;
    changed.notify_all();
  };
  int sent = 0;
  const auto send_until_full = [&] {
    int accepted = 0;
    while (true) {
      CablePayload payload = text_payload("t" + std::to_string(sent));
      if (!sender.try_send(payload)) return accepted;
      ++sent;
      ++accepted;
    }
  };

  std::expected<void, std::string> result;
  std::thread writer([&] { result = write_android_usb_frames(receiver, pipe, 0x02); });
  ASSERT_TRUE(sender.send_blocking(text_payload("t0")));
  ++sent;
  wait_for_transfer(1);
  EXPECT_EQ(send_until_full(), static_cast<int>(kAndroidSendQueueCapacity));
  allow(1);
  wait_for_transfer(2);
  // The writer took only up to its bound (one of those is being written now).
  EXPECT_EQ(send_until_full(), static_cast<int>(kPendingFrameLimit));
  allow(1);
  wait_for_transfer(3);
  EXPECT_EQ(send_until_full(), 1)
      << "one frame out, one taken in: the pending queue stays at its bound";

  allow(1'000'000);
  sender.close();
  writer.join();
  ASSERT_TRUE(result);
  Labels expected;
  for (int i = 0; i < sent; ++i) expected.push_back("t" + std::to_string(i));
  EXPECT_EQ(labels_of(testing::split_frames(pipe.written)), expected);
}

TEST(AndroidCableWriter, KeyframesPurgeVideoQueuedBehindASlowTransfer) {
  auto [sender, receiver] = make_cable_channel(kAndroidSendQueueCapacity);
  std::mutex mutex;
  std::condition_variable changed;
  bool first_entered = false, go = false;
  RecordingOutPipe pipe([&](std::size_t index, auto bytes) {
    if (index == 0) {
      std::unique_lock lock(mutex);
      first_entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return go; });
    }
    return accept_all(bytes);
  });
  std::expected<void, std::string> result;
  std::thread writer([&] { result = write_android_usb_frames(receiver, pipe, 0x02); });
  ASSERT_TRUE(sender.send_blocking(video_payload("K0", true)));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return first_entered; });
  }
  for (auto& payload : {video_payload("V1", false), text_payload("A"), video_payload("V2", false),
                        video_payload("K3", true), video_payload("V4", false)}) {
    ASSERT_TRUE(sender.send_blocking(payload));
  }
  {
    std::lock_guard lock(mutex);
    go = true;
    changed.notify_all();
  }
  sender.close();
  writer.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(labels_of(testing::split_frames(pipe.written)), (Labels{"K0", "A", "K3", "V4"}));
}

}  // namespace
}  // namespace tessarix::cable
