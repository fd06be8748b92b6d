// The keyboard following the mouse: the key-name table, keys sent and recorded while a linked
// computer is driven, keys without a name and keys without a driven computer acting here, a
// failed send ending driving, and the releases of a key held while the pointer came home.
#include "computer_link/key_forwarding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "computer_link/computer_input.h"
#include "computer_link/relay_routes.h"
#include "mesh_fixture.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_input_capture.h"

namespace tessarix::computer_link::key_forwarding_test {
namespace {

using mesh_testing::parse;
using mesh_testing::stored;
using mesh_testing::topology;
using mesh_testing::type_of;

TEST(VirtualKeyNameTest, TheTableAndCodesWithoutAName) {
  const std::pair<std::uint32_t, std::optional<std::string_view>> cases[] = {
      {8, "backspace"},
      {13, "enter"},
      {16, "shift"},
      {160, "shift"},
      {161, "shift"},
      {162, "ctrl"},
      {165, "alt"},
      {48, "0"},
      {57, "9"},
      {65, "a"},
      {90, "z"},
      {91, "meta"},
      {92, "meta"},
      {96, "numpad_0"},
      {105, "numpad_9"},
      {106, "numpad_multiply"},
      {111, "numpad_divide"},
      {112, "f1"},
      {123, "f12"},
      {186, ";"},
      {192, "`"},
      {220, "\\"},
      {222, "'"},
      // The low 16 bits are looked up.
      {0x10000 + 65, "a"},
      // Print Screen, Pause, the application key, F13, volume and media keys, numpad separator.
      {44, std::nullopt},
      {19, std::nullopt},
      {93, std::nullopt},
      {124, std::nullopt},
      {173, std::nullopt},
      {179, std::nullopt},
      {108, std::nullopt},
      {0, std::nullopt},
      {255, std::nullopt},
      {0xFFFF, std::nullopt}};
  for (const auto& [code, name] : cases) EXPECT_EQ(virtual_key_name(code), name) << code;
}

TEST(VirtualKeyOfKeysymTest, DesktopKeysymsAsVirtualKeys) {
  const std::pair<std::uint64_t, std::optional<std::uint16_t>> cases[] = {
      {'a', 65},
      {'Z', 90},
      {'5', 53},
      {' ', 32},
      {';', 186},
      {'\\', 220},
      {'\'', 222},
      {0xff0d, 13},
      {0xffe1, 160},
      {0xffe4, 163},
      {0xffea, 165},
      {0xffeb, 91},
      {0xffb7, 103},
      {0xff95, 36},
      {0xffbe, 112},
      {0xffc9, 123},
      {0xff61, std::nullopt},      // Print
      {0x1008ff13, std::nullopt},  // a volume key
      {0xe9, std::nullopt}};       // é has no key of its own in the vocabulary
  for (const auto& [keysym, code] : cases) EXPECT_EQ(virtual_key_of_keysym(keysym), code) << keysym;
}

class KeyForwardingTest : public mesh_testing::MeshTest {
 protected:
  void SetUp() override {
    build({stored("a")}, {.computers = {mesh_testing::placement("a", 1)}});
    session("a", true, topology(1920, 1080));
    injector_ = std::make_shared<platform::RecordingInputInjector>();
    capture_ = new_computer_capture(
        layout_, links_,
        ComputerCaptureWiring{.source = std::make_shared<platform::ScriptedInputCapture>(),
                              .input = std::make_shared<ComputerInput>(ComputerInputOptions{
                                  .injector = injector_,
                                  .topology = [] { return topology(2560, 1440); },
                                  .keyboard = {},
                                  .clock = clock_}),
                              .handlers = {},
                              .clock = clock_});
    capture_.enabled->store(true);
  }
  void drive_a() {
    *capture_.cursor->lock() = new_remote_cursor("a", 0.5, 0.5, 1280, 720, clock_->steady_now());
  }
  bool key(std::uint32_t code, bool down) {
    return handle_local_key_event(capture_, {.virtual_key = code, .down = down});
  }
  std::map<std::uint16_t, std::uint64_t> held() { return (*capture_.cursor->lock())->held_keys; }

  std::shared_ptr<platform::RecordingInputInjector> injector_;
  ComputerCapture capture_;
};

TEST_F(KeyForwardingTest, NamedKeysGoToTheDrivenComputerAndAreRecorded) {
  drive_a();
  EXPECT_TRUE(key(65, true));
  EXPECT_TRUE(key(65, true));  // auto-repeat: another key-down
  EXPECT_TRUE(key(161, true));
  auto sent = sent_to_session("a");
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0], parse(R"({"type":"computer.key","keycode":65,"key":"a",)"
                           R"("keycodePlatform":"windows","flags":0,"down":true})"));
  // The right Shift keeps its own code under the shared name.
  EXPECT_EQ(sent[2], parse(R"({"type":"computer.key","keycode":161,"key":"shift",)"
                           R"("keycodePlatform":"windows","flags":0,"down":true})"));
  EXPECT_EQ(held(), (std::map<std::uint16_t, std::uint64_t>{{65, 0}, {161, 0}}));
  EXPECT_TRUE(key(65, false));
  EXPECT_EQ(held(), (std::map<std::uint16_t, std::uint64_t>{{161, 0}}));

  // Print Screen has no name: it acts here even while "a" is driven.
  EXPECT_FALSE(key(44, true));
  EXPECT_EQ(sent_to_session("a").size(), 1U);
}

TEST_F(KeyForwardingTest, KeysActHereWithoutADrivenComputerOrWithCaptureOff) {
  EXPECT_FALSE(key(65, true));
  drive_a();
  capture_.enabled->store(false);
  EXPECT_FALSE(key(65, true));
  EXPECT_TRUE(sent_to_session("a").empty());
}

TEST_F(KeyForwardingTest, AFailedSendEndsDrivingAndTheKeyActsHere) {
  drive_a();
  ASSERT_TRUE(key(66, true));
  // A stalled link: its outgoing texts are full.
  while (task("a").connected->load() &&
         send_computer_input(links_, "a", records::JsonObject{{"type", records::JsonValue("x")}})) {
  }
  EXPECT_FALSE(key(65, true));
  EXPECT_FALSE(*capture_.cursor->lock());
  EXPECT_TRUE(capture_.crossing_suspended->load());
  (void)sent_to_session("a");
  EXPECT_FALSE(key(65, false));  // the key-up follows it here
  EXPECT_TRUE(sent_to_session("a").empty());
}

// A key held here when driving began (Shift held while the pointer crossed) went down here: its
// key-up acts here too, or this computer would keep it down, and the driven computer gets none.
// The same key pressed again while driving goes there, key-up included.
TEST_F(KeyForwardingTest, AKeyUpWhoseKeyDownActedHereActsHereToo) {
  drive_a();
  EXPECT_FALSE(key(160, false));
  EXPECT_TRUE(sent_to_session("a").empty());
  ASSERT_TRUE(key(160, true));
  EXPECT_TRUE(key(160, false));
  EXPECT_EQ(sent_to_session("a").size(), 2U);
  EXPECT_TRUE(held().empty());

  // A key held when driving ends is released there; driving that begins again before the
  // key-up starts without it, and the key-up acts here.
  ASSERT_TRUE(key(65, true));
  (void)sent_to_session("a");
  release_remote_cursor(capture_, std::nullopt);
  EXPECT_EQ(sent_to_session("a").size(), 2U);  // the key-up, then the control's release
  drive_a();
  EXPECT_FALSE(key(65, false));
  EXPECT_TRUE(sent_to_session("a").empty());
}

TEST_F(KeyForwardingTest, AKeyHeldWhenDrivingEndsIsReleasedThereBeforeControlIsGivenBack) {
  drive_a();
  ASSERT_TRUE(key(162, true));
  ASSERT_TRUE(key(67, true));
  (*capture_.cursor->lock())->right_down = true;
  (void)sent_to_session("a");
  release_remote_cursor(capture_, std::nullopt);
  const auto sent = sent_to_session("a");
  std::vector<std::string> summary;
  for (const auto& message : sent) {
    std::string line = type_of(message);
    if (const auto* k = records::text_member(message, "key")) line += " " + *k;
    if (const auto* b = records::text_member(message, "button")) line += " " + *b;
    if (const auto* down = message.get("down")) line += *down->as_bool() ? " down" : " up";
    summary.push_back(line);
  }
  EXPECT_EQ(summary,
            (std::vector<std::string>{"computer.key c up", "computer.key ctrl up",
                                      "computer.button right up", "computer.control.release"}));
  // The later local key-up acts on this computer.
  EXPECT_FALSE(key(67, false));
  EXPECT_TRUE(sent_to_session("a").empty());
}

// While driving, the grab takes from this desktop what the link forwards and nothing else: keys
// without a name (Print Screen, media keys, F13) and the middle and extra buttons act here.
TEST_F(KeyForwardingTest, TheGrabTakesExactlyTheForwardedKeysAndButtons) {
  const CaptureHandlers handlers = remote_input_handlers();
  struct Case {
    std::uint64_t keysym;
    bool taken;
  };
  const Case cases[] = {
      {'a', true},         {'7', true},         {0xffe1, true},  // shift
      {0xfe03, true},      {0xffeb, true},      {0xffbe, true},  // AltGr, Super, F1
      {0xff61, false},     {0x1008ff14, false},                  // Print, XF86AudioPlay
      {0x1008ff13, false}, {0xffca, false},                      // XF86AudioRaiseVolume, F13
      {0xff13, false},     {0xff67, false}};                     // Pause, Menu
  ASSERT_TRUE(handlers.forwarded.takes_key);
  for (const Case& c : cases) {
    EXPECT_EQ(handlers.forwarded.takes_key(
                  platform::CapturedKey{.keycode = 40, .keysym = c.keysym, .down = true}),
              c.taken)
        << std::hex << c.keysym;
  }
  EXPECT_EQ(handlers.forwarded.buttons,
            (std::vector<platform::CapturedButton>{platform::CapturedButton::left,
                                                   platform::CapturedButton::right}));
  EXPECT_TRUE(handlers.forwarded.wheels);

  drive_a();
  EXPECT_TRUE(
      handlers.key(capture_, platform::CapturedKey{.keycode = 50, .keysym = 0xffe1, .down = true}));
  EXPECT_EQ(held(), (std::map<std::uint16_t, std::uint64_t>{{160, 0}}));
}

}  // namespace
}  // namespace tessarix::computer_link::key_forwarding_test
