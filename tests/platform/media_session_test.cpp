// The MPRIS media session against a fake player on a private D-Bus bus started by the test,
// and the stand-in's scripted session. Skipped when dbus-daemon or python3-dbus is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/mpris_media_session.h"
#include "platform/standin/standin_media_session.h"
#include "spawned_process.h"
#include "test_files.h"

namespace tessarix::platform {
namespace {

using testing_support::SpawnedProcess;

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class MprisSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon") ||
        std::system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0) {
      GTEST_SKIP() << "dbus-daemon or python3-dbus is not installed";
    }
    bus = SpawnedProcess::start(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus) << "the private bus did not start";
    address = bus->first_line();
    volume->set_level(VolumeLevel{.percent = 40, .muted = false});
    session = MprisMediaSession::connect(address, volume);
    ASSERT_TRUE(session);
  }

  void start_player() {
    testing_support::put_file(folder.path() / "cover.png", "\x89PNG\r\n\x1a\n-cover-");
    player = SpawnedProcess::start(
        {"/usr/bin/python3", TESSARIX_FAKE_MPRIS_PLAYER,
         "file://" + (folder.path() / "cover.png").string(), (folder.path() / "calls").string()},
        {"DBUS_SESSION_BUS_ADDRESS=" + address});
    ASSERT_TRUE(player) << "the fake player did not start";
  }

  testing_support::TempFolder folder{"mpris"};
  std::optional<SpawnedProcess> bus;
  std::optional<SpawnedProcess> player;
  std::string address;
  std::shared_ptr<StandinSystemVolume> volume = std::make_shared<StandinSystemVolume>();
  std::shared_ptr<MprisMediaSession> session;
};

TEST_F(MprisSession, NoPlayerMeansNoSessionAndNoCommand) {
  EXPECT_EQ(session->now_playing(), std::nullopt);
  EXPECT_FALSE(session->transport(TransportCommand::next));
  EXPECT_EQ(session->volume_percent(), 40);  // from the volume source
  EXPECT_TRUE(session->set_volume({.percent = 30, .muted = true}));
  EXPECT_EQ(volume->levels_set(), (std::vector<VolumeLevel>{{.percent = 30, .muted = true}}));
}

TEST_F(MprisSession, ReadsWhatThePlayerPlays) {
  start_player();
  const auto playing = session->now_playing();
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->title, "  Song  ");  // trimming is the media capability's
  EXPECT_EQ(playing->artist, "A, B");
  EXPECT_EQ(playing->album, "Album");
  EXPECT_TRUE(playing->is_playing);
  EXPECT_EQ(playing->timeline, (MediaTimeline{0, 200'000'000, 5'000'000}));
  ASSERT_TRUE(playing->thumbnail);
  EXPECT_EQ(playing->thumbnail->bytes, std::string("\x89PNG\r\n\x1a\n-cover-"));
  EXPECT_EQ(playing->source, "fake");
}

TEST_F(MprisSession, TransportCommandsReachThePlayerItAllows) {
  start_player();
  EXPECT_TRUE(session->transport(TransportCommand::next));
  EXPECT_TRUE(session->transport(TransportCommand::play_pause));
  EXPECT_FALSE(session->transport(TransportCommand::previous));  // CanGoPrevious is false
  EXPECT_EQ(lines_of(folder.path() / "calls"), (std::vector<std::string>{"Next", "PlayPause"}));
  EXPECT_FALSE(session->now_playing()->is_playing);
}

TEST(StandinSystemVolume, KnowsNoVolumeUntilGivenOneThenTakesWhatItIsSet) {
  StandinSystemVolume mixer;
  EXPECT_EQ(mixer.volume(), std::nullopt);
  EXPECT_FALSE(mixer.set_volume({.percent = 10, .muted = false}));
  EXPECT_TRUE(mixer.levels_set().empty());
  mixer.set_level(VolumeLevel{.percent = 70, .muted = false});
  EXPECT_TRUE(mixer.set_volume({.percent = 72, .muted = false}));
  EXPECT_EQ(mixer.volume(), (VolumeLevel{.percent = 72, .muted = false}));
  // Its own mixer when it is given none: a session without a sound server reads no volume.
  EXPECT_EQ(StandinMediaSession().volume_percent(), std::nullopt);
}

TEST(StandinMediaSession, AnswersItsScriptAndRecordsCommands) {
  StandinMediaSession standin;
  EXPECT_EQ(standin.now_playing(), std::nullopt);
  EXPECT_FALSE(standin.transport(TransportCommand::next));
  standin.set_transport_handled(true);
  EXPECT_TRUE(standin.transport(TransportCommand::previous));
  EXPECT_EQ(standin.transports(),
            (std::vector<TransportCommand>{TransportCommand::next, TransportCommand::previous}));
}

}  // namespace
}  // namespace tessarix::platform
