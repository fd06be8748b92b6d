// The program's wiring lends the cable, which knows neither the second screen nor the camera,
// the handlers its media frames end in: a phone's touches go to the second screen's touch input,
// its camera pictures and microphone sound to the camera's intake. A wiring that left either out
// would drop every such frame from a cable without a word.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "camera/camera_messages.h"
#include "main/companion_wiring.h"
#include "records/json_value.h"
#include "records/media_frame.h"
#include "runtime/blocking_pool.h"
#include "second_screen/touch_input.h"

namespace tessarix::main {
namespace {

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
