// The volume keys: one press's step on the mixer, and the key press that stands in for it where
// the mixer knows no volume.
#include <gtest/gtest.h>

#include "media/now_playing.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/standin_media_session.h"

namespace tessarix::media {
namespace {

using platform::VolumeLevel;

TEST(VolumeKeys, StepWithinTheRangeUnmuteAndToggleTheMute) {
  struct Case {
    VolumeLevel now;
    const char* command;
    std::optional<VolumeLevel> after;
  };
  const Case cases[] = {
      {{40, false}, "volume_up", VolumeLevel{42, false}},
      {{99, false}, "volume_up", VolumeLevel{100, false}},
      {{100, false}, "volume_up", VolumeLevel{100, false}},
      {{40, true}, "volume_up", VolumeLevel{42, false}},  // as Windows: a step unmutes
      {{40, false}, "volume_down", VolumeLevel{38, false}},
      {{1, true}, "volume_down", VolumeLevel{0, false}},
      {{0, false}, "volume_down", VolumeLevel{0, false}},
      {{40, false}, "mute", VolumeLevel{40, true}},
      {{40, true}, "mute", VolumeLevel{40, false}},
      {{40, false}, "Mute", std::nullopt},
      {{40, false}, "next", std::nullopt},
      {{40, false}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volume_after_key(c.now, c.command), c.after)
        << c.command << ' ' << int(c.now.percent);
  }
}

class VolumeCommand : public ::testing::Test {
 protected:
  std::shared_ptr<platform::StandinSystemVolume> mixer =
      std::make_shared<platform::StandinSystemVolume>();
  platform::StandinMediaSession session{mixer};
  platform::RecordingInputInjector injector;
};

TEST_F(VolumeCommand, AMixerThatKnowsTheVolumeIsChangedAndNoKeyIsPressed) {
  mixer->set_level(VolumeLevel{50, false});
  EXPECT_TRUE(send_media_command(session, injector, "volume_up"));
  EXPECT_TRUE(send_media_command(session, injector, "mute"));
  EXPECT_TRUE(send_media_command(session, injector, "volume_down"));
  EXPECT_EQ(mixer->levels_set(), (std::vector<VolumeLevel>{{52, false}, {52, true}, {50, false}}));
  EXPECT_TRUE(injector.take_key_strokes().empty());
  EXPECT_EQ(read_system_volume(session), 50);
}

TEST_F(VolumeCommand, WithoutAVolumeTheKeyIsPressedAndReleased) {
  EXPECT_TRUE(send_media_command(session, injector, "volume_up"));
  EXPECT_EQ(injector.take_key_strokes(), (std::vector<platform::KeyStroke>{
                                             {.virtual_key = kVirtualKeyVolumeUp, .down = true},
                                             {.virtual_key = kVirtualKeyVolumeUp, .down = false}}));
  injector.accept_only_next(1, "refused");
  EXPECT_FALSE(send_media_command(session, injector, "mute"));
  EXPECT_TRUE(mixer->levels_set().empty());
}

}  // namespace
}  // namespace tessarix::media
