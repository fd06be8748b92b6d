// The program's own wiring (make_companion_wiring) over stand-in platform facilities: what the
// second screen gives the rest of the companion is there exactly when the platform has displays.
#include "main/companion_wiring.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_displays.h"
#include "runtime/blocking_pool.h"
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

}  // namespace
}  // namespace tessarix::main
