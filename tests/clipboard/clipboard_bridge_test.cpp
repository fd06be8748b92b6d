// Clipboard sharing: the checks on a device's item, consent switched both ways, the size limit
// and echo suppression. Passes are driven one at a time on an unstarted bridge; the checks that
// wait for the bridge's answer run against a started one, which a request wakes at once.
#include "clipboard/clipboard_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/standin/standin_clipboard.h"
#include "records/json_reader.h"

namespace tessarix::clipboard {
namespace {

using runtime::ReceiveStatus;

const std::string kDeviceId = "phone-item-0001";

// Every event published since the last call.
std::vector<std::string> drain(runtime::BroadcastReceiver<records::ClientEvent>& receiver) {
  std::vector<std::string> texts;
  for (;;) {
    auto received = receiver.try_receive();
    if (received.status != ReceiveStatus::message) return texts;
    texts.push_back(received.message->text);
  }
}

std::string source_of(const std::string& event) {
  auto value = records::parse_json_value_text(event);
  return value ? *value->get("source")->as_text() : "";
}

// An unstarted bridge, its apply queue and a poller over a stand-in clipboard.
class ClipboardPassTest : public ::testing::Test {
 protected:
  ClipboardPassTest()
      : unstarted_(make_clipboard_bridge(events_)),
        bridge_(*unstarted_.bridge),
        poller_(bridge_, clipboard_),
        receiver_(events_.subscribe()) {}

  // One pass with whatever devices have queued.
  void pass() {
    std::vector<ApplyRequest> waiting;
    while (auto request = unstarted_.requests.try_receive()) waiting.push_back(std::move(*request));
    poller_.run_pass(std::move(waiting));
  }

  // A device's item straight into the queue, as accept_remote_clipboard puts it there.
  runtime::ChannelReceiver<bool> queue_item(std::string text) {
    auto [reply, answer] = runtime::make_channel<bool>();
    (void)bridge_.apply.send(
        ApplyRequest{{kDeviceId, std::move(text), "android"}, std::move(reply)});
    return std::move(answer);
  }

  runtime::BroadcastSender<records::ClientEvent> events_ =
      runtime::make_broadcast_channel<records::ClientEvent>(16);
  std::shared_ptr<platform::StandinClipboard> clipboard_ =
      std::make_shared<platform::StandinClipboard>();
  UnstartedBridge unstarted_;
  ClipboardBridge& bridge_;
  ClipboardPoller poller_;
  runtime::BroadcastReceiver<records::ClientEvent> receiver_;
};

TEST_F(ClipboardPassTest, ACopyOnTheComputerIsSharedOnceAsADesktopItem) {
  set_clipboard_consent(bridge_, true);
  clipboard_->set_text("copied on the computer");
  pass();
  auto events = drain(receiver_);
  ASSERT_EQ(events.size(), 1u);
  auto value = records::parse_json_value_text(events[0]);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->get("text")->as_text(), "copied on the computer");
  EXPECT_EQ(value->get("id")->as_text()->size(), 36u) << "a fresh hyphenated UUID";
  EXPECT_EQ(source_of(events[0]), "desktop");
  EXPECT_TRUE(events[0].starts_with(R"({"type":"clipboard.update","id":)")) << events[0];
  EXPECT_EQ(current_clipboard_event(bridge_), events[0]);

  // The same text copied again is one item.
  clipboard_->set_text("copied on the computer");
  pass();
  EXPECT_TRUE(drain(receiver_).empty());
}

TEST_F(ClipboardPassTest, ADeviceItemIsBroadcastOnceAndNotEchoedBack) {
  set_clipboard_consent(bridge_, true);
  auto answer = queue_item("from the phone");
  pass();
  EXPECT_EQ(answer.try_receive(), true);
  EXPECT_EQ(clipboard_->text(), "from the phone");
  auto events = drain(receiver_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(source_of(events[0]), "android");
  EXPECT_NE(events[0].find(kDeviceId), std::string::npos);

  pass();
  EXPECT_TRUE(drain(receiver_).empty())
      << "the next read does not report the item as the desktop's";

  // Text already on the clipboard is not written again, but is still shared.
  auto again = queue_item("from the phone");
  pass();
  EXPECT_EQ(again.try_receive(), true);
  EXPECT_EQ(clipboard_->write_count(), 1);
  EXPECT_EQ(drain(receiver_).size(), 1u);
}

TEST_F(ClipboardPassTest, ConsentOffStopsReadsWritesAndBroadcastsAndOnResumesThem) {
  set_clipboard_consent(bridge_, true);
  clipboard_->set_text("before");
  pass();
  ASSERT_EQ(drain(receiver_).size(), 1u);

  // Off: the shared item is gone, nothing is read, a queued item is refused unwritten.
  set_clipboard_consent(bridge_, false);
  EXPECT_FALSE(current_clipboard_event(bridge_));
  clipboard_->set_text("while off");
  auto answer = queue_item("phone while off");
  pass();
  EXPECT_EQ(answer.try_receive(), false);
  EXPECT_EQ(clipboard_->text(), "while off");
  EXPECT_TRUE(drain(receiver_).empty());
  EXPECT_FALSE(current_clipboard_event(bridge_));

  // On again: the text on the computer now is shared, even one seen before consent went off.
  clipboard_->set_text("before");
  set_clipboard_consent(bridge_, true);
  EXPECT_FALSE(current_clipboard_event(bridge_)) << "a later client receives nothing yet";
  pass();
  auto events = drain(receiver_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(current_clipboard_event(bridge_), events[0]);
}

TEST_F(ClipboardPassTest, TextsAboveTheLimitAreNotSharedFromTheComputer) {
  set_clipboard_consent(bridge_, true);
  clipboard_->set_text(std::string(kMaxClipboardTextBytes + 1, 'x'));
  pass();
  EXPECT_TRUE(drain(receiver_).empty());
  clipboard_->set_text(std::string(kMaxClipboardTextBytes, 'x'));
  pass();
  EXPECT_EQ(drain(receiver_).size(), 1u);
}

TEST_F(ClipboardPassTest, AFailedWriteRefusesTheItemAndAFailedReadIsNoText) {
  set_clipboard_consent(bridge_, true);
  clipboard_->fail_writes("clipboard is busy");
  auto answer = queue_item("from the phone");
  pass();
  EXPECT_EQ(answer.try_receive(), false);
  EXPECT_TRUE(drain(receiver_).empty());

  clipboard_->fail_writes(std::nullopt);
  clipboard_->fail_reads("clipboard is busy");
  auto retried = queue_item("from the phone");
  pass();
  EXPECT_EQ(retried.try_receive(), true) << "the last text seen stayed unchanged after the failure";
  EXPECT_EQ(drain(receiver_).size(), 1u);
}

// ---- a started bridge ---------------------------------------------------------------------

class AcceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_clipboard_bridge(events_, clipboard_);
    ASSERT_TRUE(started) << started.error();
    bridge_ = std::move(*started);
    set_clipboard_consent(*bridge_, true);
  }

  std::expected<void, std::string_view> accept(std::string id, std::string text,
                                               std::string source = "ios") {
    return accept_remote_clipboard(*bridge_, std::move(id), std::move(text), std::move(source));
  }

  runtime::BroadcastSender<records::ClientEvent> events_ =
      runtime::make_broadcast_channel<records::ClientEvent>(16);
  runtime::BroadcastReceiver<records::ClientEvent> receiver_ = events_.subscribe();
  std::shared_ptr<platform::StandinClipboard> clipboard_ =
      std::make_shared<platform::StandinClipboard>();
  std::shared_ptr<ClipboardBridge> bridge_;
};

TEST_F(AcceptTest, ChecksIdTextSourceAndConsentInThatOrder) {
  struct Case {
    std::string id;
    std::size_t text_bytes;
    std::string source;
    std::optional<std::string_view> code;
  };
  const Case cases[] = {
      {std::string(7, 'i'), 10, "ios", kInvalidClipboardId},
      {std::string(65, 'i'), kMaxClipboardTextBytes + 1, "Android", kInvalidClipboardId},
      {std::string(8, 'i'), kMaxClipboardTextBytes + 1, "Android", kClipboardTooLarge},
      {std::string(8, 'i'), 10, "Android", kInvalidClipboardSource},
      {std::string(8, 'i'), kMaxClipboardTextBytes, "android", std::nullopt},
      {std::string(64, 'j'), 3, "desktop", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = accept(c.id, std::string(c.text_bytes, 't'), c.source);
    if (c.code) {
      ASSERT_FALSE(result) << c.id.size() << " " << c.text_bytes << " " << c.source;
      EXPECT_EQ(result.error(), *c.code);
    } else {
      EXPECT_TRUE(result) << c.id.size() << " " << c.text_bytes << " " << c.source;
    }
  }
}

TEST_F(AcceptTest, AnAcceptedItemIsOnTheClipboardAndBroadcast) {
  ASSERT_TRUE(accept(kDeviceId, "hello from the phone"));
  EXPECT_EQ(clipboard_->text(), "hello from the phone");
  auto received = receiver_.try_receive();
  ASSERT_EQ(received.status, ReceiveStatus::message);
  EXPECT_EQ(received.message->text,
            R"({"type":"clipboard.update","id":"phone-item-0001","text":"hello from the phone",)"
            R"("source":"ios"})");
}

TEST_F(AcceptTest, ConsentIsCheckedOnEveryItemBothWays) {
  set_clipboard_consent(*bridge_, false);
  auto refused = accept(kDeviceId, "secret");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kClipboardSharingDisabled);
  EXPECT_FALSE(clipboard_->text());

  set_clipboard_consent(*bridge_, true);
  EXPECT_TRUE(accept(kDeviceId, "now allowed"));
  EXPECT_EQ(clipboard_->text(), "now allowed");
}

TEST_F(AcceptTest, AGoneBridgeIsUnavailable) {
  auto [bridge, requests] = make_clipboard_bridge(events_);
  set_clipboard_consent(*bridge, true);
  { auto dropped = std::move(requests); }
  auto result = accept_remote_clipboard(*bridge, kDeviceId, "text", "ios");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kClipboardUnavailable);
}

}  // namespace
}  // namespace tessarix::clipboard
