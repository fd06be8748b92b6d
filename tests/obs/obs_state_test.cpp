// The OBS part of the shared state: which setter calls reach the clients as "state.patch", and
// what the patch carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obs/obs_state_updates.h"
#include "records/json_writer.h"
#include "state/companion_data.h"
#include "state/state_fixture.h"

namespace tessarix::obs {
namespace {

class ObsStateTest : public state::testing::StateFixture {
 protected:
  std::vector<std::string> sent() { return events(); }
  records::ObsState stored() { return state().state->lock()->snapshot.obs; }
  static std::string patch(std::string_view obs) {
    return R"({"state":{"obs":)" + std::string(obs) + R"(},"type":"state.patch"})";
  }
};

TEST(ObsPartChanged, IgnoresIsConfiguredAndComparesTheSceneByteForByte) {
  const records::ObsState base{};
  records::ObsState configured = base;
  configured.is_configured = true;
  EXPECT_FALSE(obs_part_changed(base, configured));
  records::ObsState scene = base;
  scene.current_scene = "";
  EXPECT_TRUE(obs_part_changed(base, scene));  // none and the empty text differ
  records::ObsState other = scene;
  other.current_scene = "Sc\xC3\xA8ne";
  EXPECT_TRUE(obs_part_changed(scene, other));
  EXPECT_FALSE(obs_part_changed(other, other));
}

TEST_F(ObsStateTest, TheUsualCourseSendsOnePatchPerRealChange) {
  start();
  set_obs_configured(state());  // first attempt: isConfigured alone, nothing sent
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(stored().is_configured);

  set_obs_connected(state());
  set_obs_recording(state(), false);  // the value already stored
  set_obs_streaming(state(), true);
  set_obs_scene(state(), "Scene");
  set_obs_scene(state(), "Scene");  // repeated report
  EXPECT_EQ(
      sent(),
      (std::vector<std::string>{
          patch(
              R"({"isConfigured":true,"isConnected":true,"isRecording":false,"isStreaming":false})"),
          patch(
              R"({"isConfigured":true,"isConnected":true,"isRecording":false,"isStreaming":true})"),
          patch(
              R"({"currentScene":"Scene","isConfigured":true,"isConnected":true,"isRecording":false,"isStreaming":true})")}));
}

TEST_F(ObsStateTest, LosingTheConnectionKeepsTheLastValuesAndRetriesStayQuiet) {
  start();
  set_obs_connected(state());
  set_obs_recording(state(), true);
  set_obs_scene(state(), "Live");
  (void)sent();

  set_obs_disconnected(state());
  EXPECT_EQ(
      sent(),
      (std::vector<std::string>{patch(
          R"({"currentScene":"Live","isConfigured":true,"isConnected":false,"isRecording":true,"isStreaming":false})")}));
  set_obs_configured(state());
  set_obs_disconnected(state());
  set_obs_configured(state());
  EXPECT_TRUE(sent().empty());
  const records::ObsState kept = stored();
  EXPECT_EQ(kept.current_scene, "Live");
  EXPECT_TRUE(kept.is_recording);
}

}  // namespace
}  // namespace tessarix::obs
