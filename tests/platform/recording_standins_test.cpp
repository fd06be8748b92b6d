// The stand-ins the program itself runs on keep a bounded window of what they were asked: a long
// run drops the oldest records, and what a test reads back is the newest, oldest first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/standin/recording_gamepad_bus.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/recording_shell_opener.h"
#include "platform/standin/standin_media_session.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {
namespace {

constexpr std::size_t kKept = runtime::kRecentRecordsKept;
constexpr std::size_t kAsked = kKept + 40;

TEST(RecordingStandins, InjectorKeepsTheNewestInputs) {
  RecordingInputInjector injector;
  for (std::size_t i = 0; i < kAsked; ++i) {
    const KeyStroke stroke{.virtual_key = static_cast<std::uint16_t>(i)};
    ASSERT_EQ(injector.send_key_strokes({&stroke, 1}).accepted, 1u);
  }
  const auto strokes = injector.take_key_strokes();
  ASSERT_EQ(strokes.size(), kKept);
  EXPECT_EQ(strokes.front().virtual_key, kAsked - kKept);
  EXPECT_EQ(strokes.back().virtual_key, kAsked - 1);
  EXPECT_TRUE(injector.take().empty());
}

TEST(RecordingStandins, InjectorKeepsTheStartOfALongTextUpToACharacterBoundary) {
  RecordingInputInjector injector;
  // "é" is two bytes; the second row's cut would fall inside one.
  const std::string short_text = "h\xc3\xa9llo";
  const std::string straddling = std::string(kRecordedTextBytes - 1, 'a') + "\xc3\xa9tail";
  const std::string huge(4 * 1024 * 1024, 'x');
  for (const auto& text : {short_text, straddling, huge}) ASSERT_TRUE(injector.type_text(text));
  EXPECT_EQ(injector.take(),
            (std::vector<RecordedInput>{RecordedText{short_text},
                                        RecordedText{std::string(kRecordedTextBytes - 1, 'a')},
                                        RecordedText{std::string(kRecordedTextBytes, 'x')}}));
}

TEST(RecordingStandins, OpenerKeepsTheNewestLaunches) {
  RecordingShellOpener opener;
  for (std::size_t i = 0; i < kAsked; ++i) ASSERT_TRUE(opener.open(std::to_string(i), {}));
  const auto launches = opener.take();
  ASSERT_EQ(launches.size(), kKept);
  EXPECT_EQ(launches.front().target, std::to_string(kAsked - kKept));
  EXPECT_EQ(launches.back().target, std::to_string(kAsked - 1));
}

TEST(RecordingStandins, GamepadBusKeepsTheNewestSteps) {
  RecordingGamepadBus bus;
  auto connection = bus.connect();
  ASSERT_TRUE(connection);
  auto controller = (*connection)->plug_in({});
  ASSERT_TRUE(controller);
  for (std::size_t i = 0; i < kAsked; ++i) {
    ASSERT_TRUE((*controller)->send_report({.buttons = static_cast<std::uint16_t>(i)}));
  }
  const auto reports = bus.take_reports();
  ASSERT_EQ(reports.size(), kKept);  // connect and plug-in were the oldest, so they went first
  EXPECT_EQ(reports.front().buttons, kAsked - kKept);
  EXPECT_EQ(reports.back().buttons, kAsked - 1);
  EXPECT_EQ(bus.plugged_in_count(), 1);  // the model is not part of the window
}

TEST(RecordingStandins, MediaSessionKeepsTheNewestTransports) {
  StandinMediaSession session;
  for (std::size_t i = 0; i < kAsked; ++i) {
    session.transport(i + 1 == kAsked ? TransportCommand::previous : TransportCommand::next);
  }
  const auto transports = session.transports();
  ASSERT_EQ(transports.size(), kKept);
  EXPECT_EQ(transports.back(), TransportCommand::previous);
  EXPECT_EQ(session.transports().size(), kKept);  // reading does not clear
}

}  // namespace
}  // namespace tessarix::platform
