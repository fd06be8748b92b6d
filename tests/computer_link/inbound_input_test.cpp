// A controller's admitted input on this computer: gestures refused, media commands and their
// bounded queue, the injection's refusals passed through without recording anything, and the keys
// and buttons held per controller with their release.
#include "computer_link/inbound_input.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/standin/recording_input_injector.h"
#include "records/json_reader.h"
#include "runtime/clock.h"

namespace tessarix::computer_link::inbound_input_test {
namespace {

using platform::KeyStroke;
using platform::MouseInputSpec;
using platform::RecordedInput;
using platform::RecordingInputInjector;
using records::JsonValue;

constexpr std::string_view kFirst = "device-token-a";
constexpr std::string_view kSecond = "remote:computer-b";

JsonValue message(std::string_view text) {
  auto value = records::parse_json_value_text(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(JsonValue());
}

MouseInputSpec button(std::uint32_t flags) {
  return MouseInputSpec{0, 0, 0, flags};
}

// A media runner that can be held on the command it is running.
class MediaRecorder {
 public:
  bool run(std::string_view command) {
    std::unique_lock lock(mutex_);
    commands_.emplace_back(command);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
    return true;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  void wait_for_commands(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return commands_.size() >= count; });
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> commands_;
  bool holding_ = false;
};

class InboundInputTest : public ::testing::Test {
 protected:
  InboundInputTest() {
    auto input = std::make_shared<ComputerInput>(ComputerInputOptions{
        .injector = injector_,
        .topology = {},
        .keyboard = named_key_path(injector_),
        .clock = std::make_shared<runtime::ManualClock>(),
    });
    input_ = input;
    inbound_ = std::make_unique<InboundComputerInput>(
        std::move(input),
        [media = media_](std::string_view command) { return media->run(command); });
  }
  ~InboundInputTest() override {
    media_->let_go();
    inbound_.reset();
  }

  std::expected<void, std::string> apply(std::string_view text, std::string_view key = kFirst) {
    return apply_inbound_computer_input(*inbound_, message(text), key);
  }
  // Everything that reached the desktop so far, in order, once the pointer worker is idle.
  std::vector<RecordedInput> injected() {
    drain_computer_pointer_worker(*input_);
    return injector_->take();
  }

  std::shared_ptr<RecordingInputInjector> injector_ = std::make_shared<RecordingInputInjector>();
  std::shared_ptr<MediaRecorder> media_ = std::make_shared<MediaRecorder>();
  std::shared_ptr<ComputerInput> input_;
  std::unique_ptr<InboundComputerInput> inbound_;
};

TEST_F(InboundInputTest, GesturesAreRefusedWhateverTheyHold) {
  for (const std::string_view text :
       {R"({"type":"computer.gesture"})",
        R"({"type":"computer.gesture","gesture":"swipe","dx":1,"computerId":"b"})",
        R"({"type":"computer.gesture","type2":[1,2,3],"down":true})"}) {
    EXPECT_EQ(apply(text), std::unexpected(std::string(kMacGesturesOnly))) << text;
  }
  EXPECT_TRUE(injected().empty());
  EXPECT_EQ(held_input_of(*inbound_, kFirst), std::nullopt);
}

TEST_F(InboundInputTest, MediaCommandsGoToTheMediaWorkerInOrderAndAreNeverHeld) {
  const std::vector<std::string> commands = {"mute",        "next",      "previous",
                                             "volume_down", "volume_up", "play_pause"};
  for (const auto& command : commands) {
    EXPECT_TRUE(apply(R"({"type":"computer.media","command":")" + command + R"("})")) << command;
  }
  drain_computer_media_worker(*inbound_);
  EXPECT_EQ(media_->commands(), commands);
  EXPECT_EQ(held_input_of(*inbound_, kFirst), std::nullopt);
  EXPECT_TRUE(injected().empty());
}

TEST_F(InboundInputTest, MediaCommandsOutsideTheListAreRefused) {
  for (const std::string_view text :
       {R"({"type":"computer.media","command":"Play_Pause"})",
        R"({"type":"computer.media","command":"PLAY_PAUSE"})",
        R"({"type":"computer.media","command":"play_pause "})",
        R"({"type":"computer.media","command":"stop"})", R"({"type":"computer.media","command":5})",
        R"({"type":"computer.media","command":null})", R"({"type":"computer.media"})"}) {
    EXPECT_EQ(apply(text), std::unexpected(std::string(kUnsupportedComputerMedia))) << text;
  }
  drain_computer_media_worker(*inbound_);
  EXPECT_TRUE(media_->commands().empty());
  EXPECT_EQ(held_input_of(*inbound_, kFirst), std::nullopt);
}

TEST_F(InboundInputTest, AFullMediaQueueRefusesTheNextCommand) {
  media_->hold();
  const std::string next = R"({"type":"computer.media","command":"next"})";
  ASSERT_TRUE(apply(next));
  media_->wait_for_commands(1);  // the worker is busy with the first
  for (std::size_t waiting = 0; waiting < kComputerMediaQueueCapacity; ++waiting) {
    ASSERT_TRUE(apply(next)) << waiting;
  }
  EXPECT_EQ(apply(next), std::unexpected(std::string(kComputerMediaBusy)));
  media_->let_go();
  drain_computer_media_worker(*inbound_);
  EXPECT_EQ(media_->commands().size(), kComputerMediaQueueCapacity + 1);
  // Room again once the worker has caught up.
  EXPECT_TRUE(apply(next));
}

TEST_F(InboundInputTest, TheInjectionsRefusalsPassThroughAndRecordNothing) {
  struct Case {
    std::string_view text;
    std::string_view error;  // the answer begins with it
  };
  for (const Case& c : {
           Case{R"({"type":"computer.key","keycode":300,"key":"a","down":true})",
                kInvalidComputerKeycode},
           Case{R"({"type":"computer.key","keycode":65,"down":true})", kInvalidComputerInput},
           Case{R"({"type":"computer.key","keycode":65,"key":7,"down":true})",
                kInvalidComputerInput},
           Case{R"({"type":"computer.button","button":"middle","down":true})", kInvalidButton},
           Case{R"({"type":"computer.pointer","x":1.5,"y":0.5})", kInvalidPointerCoordinates},
           Case{R"({"type":"computer.scroll","dx":0,"dy":2001})", kInvalidScrollDelta},
           Case{R"({"type":"computer.teleport"})", kInvalidComputerInput},
           Case{R"([])", kInvalidComputerInput},
       }) {
    const auto applied = apply(c.text);
    ASSERT_FALSE(applied) << c.text;
    EXPECT_TRUE(applied.error().starts_with(c.error)) << c.text << " -> " << applied.error();
  }
  EXPECT_TRUE(injected().empty());
  EXPECT_EQ(held_input_of(*inbound_, kFirst), std::nullopt);
}

TEST_F(InboundInputTest, AKeyOutsideTheKeyTableIsRefusedAndNotRecorded) {
  const auto applied = apply(R"({"type":"computer.key","keycode":124,"key":"f13","down":true})");
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().find("f13"), std::string::npos) << applied.error();
  EXPECT_EQ(held_input_of(*inbound_, kFirst), std::nullopt);
}

TEST_F(InboundInputTest, KeysAndButtonsAreHeldPerControllerAndReleasedPerController) {
  ASSERT_TRUE(apply(R"({"type":"computer.key","keycode":160,"key":"shift","down":true,
                        "keycodePlatform":"windows","flags":0})",
                    kFirst));
  ASSERT_TRUE(apply(R"({"type":"computer.button","button":"left","down":true})", kFirst));
  ASSERT_TRUE(apply(R"({"type":"computer.key","keycode":65,"key":"a","down":true,
                        "keycodePlatform":"windows"})",
                    kSecond));
  ASSERT_TRUE(apply(R"({"type":"computer.button","button":"right","down":true})", kSecond));
  // Keys go at once and buttons through the pointer worker: only each kind keeps its order.
  const auto pressed = injected();
  std::vector<KeyStroke> keys;
  std::vector<MouseInputSpec> buttons;
  for (const RecordedInput& input : pressed) {
    if (const auto* key = std::get_if<KeyStroke>(&input)) keys.push_back(*key);
    if (const auto* mouse = std::get_if<MouseInputSpec>(&input)) buttons.push_back(*mouse);
  }
  EXPECT_EQ(keys, (std::vector<KeyStroke>{{16, false, true}, {65, false, true}}));
  EXPECT_EQ(buttons, (std::vector<MouseInputSpec>{button(platform::kMouseLeftDown),
                                                  button(platform::kMouseRightDown)}));

  release_held_input(*inbound_, kFirst);
  // The key first, then the button.
  EXPECT_EQ(injected(), (std::vector<RecordedInput>{KeyStroke{16, false, false},
                                                    button(platform::kMouseLeftUp)}));
  EXPECT_EQ(held_input_of(*inbound_, kFirst), std::nullopt);
  const auto second = held_input_of(*inbound_, kSecond);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->right_down);
  EXPECT_FALSE(second->left_down);
  EXPECT_EQ(second->held_keys.size(), 1U);

  release_held_input(*inbound_, kSecond);
  EXPECT_EQ(injected(), (std::vector<RecordedInput>{KeyStroke{65, false, false},
                                                    button(platform::kMouseRightUp)}));
  EXPECT_EQ(held_input_of(*inbound_, kSecond), std::nullopt);
}

TEST_F(InboundInputTest, ReleasingWithNothingHeldInjectsNothing) {
  release_held_input(*inbound_, "never-seen");
  EXPECT_TRUE(injected().empty());

  // Held and let go again by the controller itself: the entry stays, empty, and releases nothing.
  ASSERT_TRUE(apply(R"({"type":"computer.key","keycode":65,"key":"a","down":true})"));
  ASSERT_TRUE(apply(R"({"type":"computer.key","keycode":65,"key":"a","down":true})"));
  ASSERT_TRUE(apply(R"({"type":"computer.button","button":"left","down":true})"));
  ASSERT_TRUE(apply(R"({"type":"computer.key","keycode":65,"key":"a","down":false})"));
  ASSERT_TRUE(apply(R"({"type":"computer.button","button":"left","down":false})"));
  EXPECT_EQ(held_input_of(*inbound_, kFirst), HeldInputEntry{});
  (void)injected();
  release_held_input(*inbound_, kFirst);
  EXPECT_TRUE(injected().empty());
  EXPECT_EQ(held_input_of(*inbound_, kFirst), std::nullopt);

  // A second release after the first finds nothing.
  ASSERT_TRUE(apply(R"({"type":"computer.button","button":"right","down":true})"));
  release_held_input(*inbound_, kFirst);
  (void)injected();
  release_held_input(*inbound_, kFirst);
  EXPECT_TRUE(injected().empty());
}

TEST_F(InboundInputTest, PointerAndWheelOpenAnEntryButHoldNothing) {
  ASSERT_TRUE(apply(R"({"type":"computer.pointer","x":0.5,"y":0.5})"));
  ASSERT_TRUE(apply(R"({"type":"computer.scroll","dx":0,"dy":120})"));
  EXPECT_EQ(held_input_of(*inbound_, kFirst), HeldInputEntry{});
}

TEST_F(InboundInputTest, AKeyIsRecordedWithItsFlagsAndPlatformOrTheirDefaults) {
  struct Case {
    std::string_view extra;
    HeldKey recorded;
  };
  for (const Case& c : {
           Case{R"(,"flags":7,"keycodePlatform":"windows")", HeldKey{7, "shift", "windows"}},
           Case{"", HeldKey{0, "shift", "macos"}},
           Case{R"(,"flags":-1,"keycodePlatform":3)", HeldKey{0, "shift", "macos"}},
           Case{R"(,"flags":2.5)", HeldKey{0, "shift", "macos"}},
           Case{R"(,"flags":"1")", HeldKey{0, "shift", "macos"}},
       }) {
    const std::string text =
        std::string(R"({"type":"computer.key","keycode":16,"key":"shift","down":true)") +
        std::string(c.extra) + "}";
    ASSERT_TRUE(apply(text)) << text;
    const auto held = held_input_of(*inbound_, kFirst);
    ASSERT_TRUE(held) << text;
    EXPECT_EQ(held->held_keys, (std::map<std::uint16_t, HeldKey>{{16, c.recorded}})) << text;
  }
  // The last key-down replaced the earlier records: one release for the one key.
  (void)injected();
  release_held_input(*inbound_, kFirst);
  EXPECT_EQ(injected(), (std::vector<RecordedInput>{KeyStroke{16, false, false}}));
}

TEST_F(InboundInputTest, ButtonsAreReleasedLeftBeforeRightAfterEveryKeyInCodeOrder) {
  ASSERT_TRUE(apply(R"({"type":"computer.button","button":"right","down":true})"));
  ASSERT_TRUE(apply(R"({"type":"computer.key","keycode":65,"key":"a","down":true})"));
  ASSERT_TRUE(apply(R"({"type":"computer.button","button":"left","down":true})"));
  ASSERT_TRUE(apply(R"({"type":"computer.key","keycode":17,"key":"ctrl","down":true})"));
  (void)injected();
  release_held_input(*inbound_, kFirst);
  EXPECT_EQ(injected(), (std::vector<RecordedInput>{
                            KeyStroke{17, false, false}, KeyStroke{65, false, false},
                            button(platform::kMouseLeftUp), button(platform::kMouseRightUp)}));
}

}  // namespace
}  // namespace tessarix::computer_link::inbound_input_test
