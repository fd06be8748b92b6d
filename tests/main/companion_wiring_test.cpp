// The program's own wiring (make_companion_wiring) over stand-in platform facilities: what the
// second screen gives the rest of the companion is there exactly when the platform has displays,
// and the cable, which knows neither the second screen nor the camera, is lent the handlers its
// media frames end in: a phone's touches go to the second screen's touch input, its camera
// pictures and microphone sound to the camera's intake. A wiring that left either out would drop
// every such frame from a cable without a word.
#include "main/companion_wiring.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "camera/camera_messages.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_displays.h"
#include "records/json_value.h"
#include "records/media_frame.h"
#include "runtime/blocking_pool.h"
#include "second_screen/touch_input.h"
#include "state/wiring.h"

namespace tessarix::main {
namespace {

TEST(CompanionWiring, TheSecondScreenIsWiredWhenThePlatformHasDisplays) {
  for (const bool with_displays : {true, false}) {
    SCOPED_TRACE(with_displays);
    runtime::BlockingPool pool{1};
    boost::asio::io_context io;
    state::PlatformFacilities facilities;
    facilities.input_injector = std::make_shared<platform::RecordingInputInjector>();
    if (with_displays) facilities.displays = std::make_shared<platform::ScriptedDisplays>();
    const auto wiring = make_companion_wiring(pool, io, facilities);

    EXPECT_EQ(wiring->displays != nullptr, with_displays);
    EXPECT_EQ(static_cast<bool>(wiring->stream_display), with_displays);
    // The media and metrics polls rest while this count is above zero; the tests of the second
    // screen's messages run a session through the same function.
    ASSERT_EQ(static_cast<bool>(wiring->second_screen_sessions), with_displays);
    if (!with_displays) continue;
    EXPECT_EQ(wiring->second_screen_sessions(), 0u);
    EXPECT_FALSE(wiring->stream_display(std::string(64, 'a')).has_value());
  }
}

using TouchHandler = void (*)(const state::CompanionState&, const std::string&,
                              const records::JsonObject&);
using FrameHandler = void (*)(const state::CompanionState&, const std::string&,
                              const records::MediaFrame&);

TEST(CompanionWiring, LendsTheCableTheSecondScreensTouchesAndTheCamerasIntake) {
  runtime::BlockingPool pool(1);
  boost::asio::io_context io;
  // No facilities: the touches' handler is lent all the same, and answers a device without a
  // second screen by ignoring it.
  const auto wiring = make_companion_wiring(pool, io, {});
  const auto* touch = wiring->touch_batch.target<TouchHandler>();
  ASSERT_NE(touch, nullptr);
  EXPECT_EQ(*touch, &second_screen::handle_touch_input_message);
  const auto* frame = wiring->camera_frame.target<FrameHandler>();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(*frame, &camera::take_camera_media_frame);
}

}  // namespace
}  // namespace tessarix::main
