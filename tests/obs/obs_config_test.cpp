// obs.json: defaults, the invalid-file fallback, the password kept protected, and the two desktop
// command bodies.
#include "obs/obs_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "obs/obs_commands.h"
#include "platform/standin/standin_data_protection.h"
#include "state/companion_data.h"
#include "state/state_fixture.h"

namespace tessarix::obs {
namespace {

using platform::StandinDataProtection;

class ObsConfigTest : public state::testing::StateFixture {
 protected:
  void write_obs_json(std::string_view text) {
    testing_support::put_file(folder_.path() / "obs.json", text);
  }
  std::string obs_json() { return testing_support::contents_of(folder_.path() / "obs.json"); }
  records::ObsConfig load() { return load_obs_config(*protection_); }
};

TEST_F(ObsConfigTest, MissingInvalidAndPartialFilesGiveTheirDefaults) {
  const records::ObsConfig defaults{"127.0.0.1", 4455, std::nullopt};
  EXPECT_EQ(load(), defaults);
  struct Case {
    std::string_view file;
    records::ObsConfig expected;
  };
  const Case cases[] = {
      {R"({"host":"studio.local"})", {"studio.local", 4455, std::nullopt}},
      {R"({"host":"studio.local","port":70000})", defaults},
      {R"({"port":-1})", defaults},
      {R"({"port":"4455"})", defaults},
      {R"({"host":"a","host":"b"})", defaults},
      {R"({"host":"a"} x)", defaults},
      {R"({"host":"a","password":null,"extra":true})", {"a", 4455, std::nullopt}},
      {R"({"port":4444,"password":"plain"})", {"127.0.0.1", 4444, "plain"}},
      {"not json", defaults},
  };
  for (const auto& c : cases) {
    write_obs_json(c.file);
    EXPECT_EQ(load(), c.expected) << c.file;
  }
}

TEST_F(ObsConfigTest, SavedPasswordIsProtectedAndAPlainOneIsProtectedAtTheNextSave) {
  write_obs_json(R"({"password":"hunter2"})");
  records::ObsConfig config = load();
  ASSERT_EQ(config.password, "hunter2");
  config.host = "10.0.0.2";
  ASSERT_TRUE(save_obs_config_file(config, *protection_));
  const std::string text = obs_json();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text, "{\n  \"host\": \"10.0.0.2\",\n  \"port\": 4455,\n  \"password\": \"" +
                      StandinDataProtection::marker_form("hunter2") + "\"\n}");
  EXPECT_EQ(load(), config);

  config.password.reset();
  ASSERT_TRUE(save_obs_config_file(config, *protection_));
  EXPECT_EQ(obs_json(), "{\n  \"host\": \"10.0.0.2\",\n  \"port\": 4455\n}");
}

TEST_F(ObsConfigTest, AFailedProtectionOrWriteKeepsTheOldFile) {
  write_obs_json(R"({"host":"old"})");
  protection_->fail_protect_with(platform::ProtectError{
      platform::ProtectError::Kind::key_unavailable, "the key file cannot be read"});
  auto failed = save_obs_config_file({"new", 1, "secret"}, *protection_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to serialize OBS config: ")) << failed.error();
  EXPECT_EQ(failed.error().find("secret"), std::string::npos);
  EXPECT_EQ(obs_json(), R"({"host":"old"})");
  protection_->fail_protect_with(std::nullopt);

  ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "obs.json" / "below-a-file").c_str(), 1);
  auto unwritable = save_obs_config_file({"new", 1, std::nullopt}, *protection_);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("Failed to write OBS config: ")) << unwritable.error();
  EXPECT_EQ(obs_json(), R"({"host":"old"})");
}

TEST_F(ObsConfigTest, GetObsConfigNeverHandsOutThePassword) {
  EXPECT_EQ(get_obs_config(state()), (records::ObsConfigView{"127.0.0.1", 4455, false}));
  ASSERT_TRUE(save_obs_config(state(), {"h", 1234, ""}));
  EXPECT_EQ(get_obs_config(state()), (records::ObsConfigView{"h", 1234, false}));
  ASSERT_TRUE(save_obs_config(state(), {"h", 1234, "pw"}));
  const auto view = get_obs_config(state());
  EXPECT_EQ(view, (records::ObsConfigView{"h", 1234, true}));
  EXPECT_EQ(records::obs_config_view_to_json(view),
            R"({"host":"h","port":1234,"hasPassword":true})");
  // A hand edit shows at the next call.
  write_obs_json(R"({"port":1})");
  EXPECT_EQ(get_obs_config(state()).port, 1);
}

TEST_F(ObsConfigTest, KeepingThePasswordSurvivesAHostAndPortChangeAndReachesTheClient) {
  wiring_->obs_commands = std::make_shared<ObsCommandSlot>();
  auto [sender, receiver] = make_obs_command_channel();
  ASSERT_TRUE(wiring_->obs_commands->set(std::move(sender)));
  const auto next_update = [&receiver] {
    auto command = receiver.try_receive();
    EXPECT_TRUE(command);
    const auto* update = command ? std::get_if<UpdateConfig>(&*command) : nullptr;
    return update ? update->config : records::ObsConfig{};
  };
  ASSERT_TRUE(save_obs_config(state(), {"h", 1234, "old secret"}));
  EXPECT_EQ(next_update().password, "old secret");

  // The client reconnects with the kept password, and obs.json holds it protected as before.
  ASSERT_TRUE(save_obs_config(state(), {"studio.local", 4460, std::nullopt}, StoredPassword::keep));
  const records::ObsConfig kept{"studio.local", 4460, "old secret"};
  EXPECT_EQ(next_update(), kept);
  EXPECT_EQ(load(), kept);
  EXPECT_EQ(obs_json(), "{\n  \"host\": \"studio.local\",\n  \"port\": 4460,\n  \"password\": \"" +
                            StandinDataProtection::marker_form("old secret") + "\"\n}");

  // A typed password replaces the stored one even when keeping was asked for.
  ASSERT_TRUE(save_obs_config(state(), {"studio.local", 4460, "new secret"}, StoredPassword::keep));
  EXPECT_EQ(next_update().password, "new secret");
  EXPECT_EQ(load().password, "new secret");

  ASSERT_TRUE(save_obs_config(state(), {"studio.local", 4461, std::nullopt}));
  EXPECT_EQ(next_update().password, std::nullopt);
  EXPECT_EQ(obs_json(), "{\n  \"host\": \"studio.local\",\n  \"port\": 4461\n}");

  // Nothing stored, nothing to keep; a missing file is no password.
  ASSERT_TRUE(save_obs_config(state(), {"studio.local", 4462, std::nullopt}, StoredPassword::keep));
  EXPECT_EQ(load().password, std::nullopt);
  std::filesystem::remove(folder_.path() / "obs.json");
  ASSERT_TRUE(save_obs_config(state(), {"a", 1, std::nullopt}, StoredPassword::keep));
  EXPECT_EQ(load(), (records::ObsConfig{"a", 1, std::nullopt}));
}

}  // namespace
}  // namespace tessarix::obs
