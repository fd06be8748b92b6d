// The fetched documents and the small stored files: the update manifests' refusal of unknown
// keys with its exact text, the optional and default rules of the replies, obs.json with its
// password kept protected, second-screen-mode.json, and the command results.
#include "records/fetched_records.h"

#include <gtest/gtest.h>

#include <string>

#include "standin_secrets.h"

namespace tessarix::records {
namespace {

constexpr std::string_view kChannel =
    R"({"latestVersion":"1.4.0","minimumSupportedVersion":"1.0.0"})";

std::string channels(std::string_view windows_store = kChannel) {
  std::string out = R"({"macos":)" + std::string(kChannel) + R"(,"windowsStandalone":)" +
                    std::string(kChannel) + R"(,"windowsStandaloneX86":)" + std::string(kChannel);
  if (!windows_store.empty()) out += R"(,"windowsStore":)" + std::string(windows_store);
  return out + "}";
}

std::string manifest(std::string_view extra = "") {
  return R"({"schemaVersion":1,"publishedAt":"2025-01-01T00:00:00Z","channels":)" + channels() +
         std::string(extra) + "}";
}

// ---- update manifests ---------------------------------------------------------------------------

TEST(UpdateManifest, ReadsAllChannels) {
  auto m = parse_update_manifest(manifest());
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->schema_version, 1);
  EXPECT_EQ(m->channels.windows_store.latest_version, "1.4.0");
  EXPECT_EQ(m->channels.macos.minimum_supported_version, "1.0.0");
}

TEST(UpdateManifest, RefusesUnknownKeysAtEveryLevel) {
  auto top = parse_update_manifest(manifest(R"(,"notes":"x")"));
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().message,
            "unknown field `notes`, expected one of `schemaVersion`, `publishedAt`, `channels`");
  EXPECT_EQ(top.error().line, 1u);

  const std::string with_notes = R"({"latestVersion":"1","notes":1,"minimumSupportedVersion":"1"})";
  auto in_channel = parse_update_manifest(R"({"schemaVersion":1,"publishedAt":"p","channels":)" +
                                          channels(with_notes) + "}");
  ASSERT_FALSE(in_channel);
  EXPECT_EQ(in_channel.error().message,
            "unknown field `notes`, expected `latestVersion` or `minimumSupportedVersion`");

  auto in_channels =
      parse_update_manifest(R"({"schemaVersion":1,"publishedAt":"p","channels":{"linux":{}}})");
  EXPECT_EQ(in_channels.error().message,
            "unknown field `linux`, expected one of `macos`, `windowsStandalone`, "
            "`windowsStandaloneX86`, `windowsStore`");

  auto linux_extra =
      parse_linux_update_manifest(R"({"schemaVersion":1,"publishedAt":"p","linux":)" +
                                  std::string(kChannel) + R"(,"channels":{}})");
  EXPECT_EQ(linux_extra.error().to_string(),
            "unknown field `channels`, expected one of `schemaVersion`, `publishedAt`, `linux` "
            "at line 1 column 115");
}

struct ManifestCase {
  std::string input;
  std::string error;
};

class ManifestErrors : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestErrors, Message) {
  auto m = parse_update_manifest(GetParam().input);
  ASSERT_FALSE(m) << GetParam().input;
  EXPECT_EQ(m.error().message, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    FetchedRecords, ManifestErrors,
    ::testing::Values(
        ManifestCase{R"({"schemaVersion":1,"publishedAt":"p","channels":)" + channels("") + "}",
                     "missing field `windowsStore`"},
        ManifestCase{R"({"schemaVersion":256,"publishedAt":"p","channels":)" + channels() + "}",
                     "invalid value: integer `256`, expected u8"},
        ManifestCase{R"({"schemaVersion":"1","publishedAt":"p","channels":)" + channels() + "}",
                     "invalid type: string \"1\", expected u8"},
        ManifestCase{R"([1,"p"])",
                     "invalid length 2, expected struct UpdateManifest with 3 elements"},
        ManifestCase{"null", "invalid type: null, expected struct UpdateManifest"}));

TEST(UpdateManifest, ArrayFormAndLinuxManifest) {
  auto m = parse_update_manifest(R"([1, "2025-01-01", )" + channels() + "]");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->published_at, "2025-01-01");
  // The form only: the check refuses other versions itself.
  EXPECT_EQ(
      parse_update_manifest(R"({"schemaVersion":2,"publishedAt":"","channels":)" + channels() + "}")
          .value()
          .schema_version,
      2);
  auto l = parse_linux_update_manifest(R"({"schemaVersion":1,"publishedAt":"p","linux":)" +
                                       std::string(kChannel) + "}");
  ASSERT_TRUE(l) << l.error().to_string();
  EXPECT_EQ(l->linux_channel.latest_version, "1.4.0");
}

TEST(UpdateStatusRecord, CompactInDeclaredOrderWithPlatformWord) {
  const UpdateStatus status{"1.2.0",
                            "1.4.0",
                            "1.0.0",
                            ReleasePlatform::windows_standalone_x86,
                            true,
                            false,
                            "2025-01-01T00:00:00Z"};
  EXPECT_EQ(
      update_status_to_json(status),
      R"({"currentVersion":"1.2.0","latestVersion":"1.4.0","minimumSupportedVersion":"1.0.0",)"
      R"("channel":"windowsStandaloneX86","updateAvailable":true,"updateRequired":false,)"
      R"("publishedAt":"2025-01-01T00:00:00Z"})");
  EXPECT_EQ(release_platform_word(ReleasePlatform::macos), "macos");
  EXPECT_EQ(release_platform_word(ReleasePlatform::linux_build), "linux");
  EXPECT_EQ(release_platform_word(ReleasePlatform::windows_standalone), "windowsStandalone");
  EXPECT_EQ(release_platform_word(ReleasePlatform::windows_store), "windowsStore");
  // The word form reads back; a word that names no platform is refused with the list.
  EXPECT_EQ(read_json_bytes<ReleasePlatform>(R"("windowsStore")").value(),
            ReleasePlatform::windows_store);
  EXPECT_EQ(read_json_bytes<ReleasePlatform>(R"("ios")").error().message,
            "unknown variant `ios`, expected one of `macos`, `linux`, `windowsStandalone`, "
            "`windowsStandaloneX86`, `windowsStore`");
}

// ---- artwork, lyrics, picker
// ------------------------------------------------------------------------

TEST(ArtworkSearchResponse, OptionalArtworkAndRequiredResults) {
  auto r = parse_artwork_search_response(
      R"({"resultCount":2,"results":[{"artworkUrl100":null,"trackName":"x"},)"
      R"({"artworkUrl100":"https://a/b.jpg"}]})");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->results.size(), 2u);
  EXPECT_FALSE(r->results[0].artwork_url_100);
  EXPECT_EQ(r->results[1].artwork_url_100, "https://a/b.jpg");
  EXPECT_TRUE(parse_artwork_search_response(R"({"results":[]})").value().results.empty());
  EXPECT_EQ(parse_artwork_search_response(R"({"resultCount":0})").error().message,
            "missing field `results`");
  EXPECT_EQ(parse_artwork_search_response(R"({"results":null})").error().message,
            "invalid type: null, expected a sequence");
  EXPECT_EQ(parse_artwork_search_response(R"({"results":[{},"x"]})").error().message,
            "invalid type: string \"x\", expected struct ItunesSearchResult");
}

TEST(LyricsResponse, EverythingOptional) {
  EXPECT_EQ(parse_lyrics_response("{}").value(), LrclibLyrics{});
  auto r = parse_lyrics_response(
      R"({"plainLyrics":"x","instrumental":null,"syncedLyrics":"[00:01.00] hi"})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->instrumental);
  EXPECT_EQ(r->synced_lyrics, "[00:01.00] hi");
  EXPECT_EQ(parse_lyrics_response("[null]").error().message,
            "invalid length 1, expected struct LrclibLyrics with 2 elements");
}

TEST(ApplicationPicker, SelectionAndEntry) {
  auto s = parse_application_selection(
      R"({"path":"C:\\Apps\\Tool.lnk","displayName":"Tool","iconPath":null,"Extra":1})");
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->path, "C:\\Apps\\Tool.lnk");
  EXPECT_FALSE(s->icon_path);
  EXPECT_EQ(parse_application_selection(R"({"path":"p"})").error().message,
            "missing field `displayName`");
  EXPECT_EQ(application_entry_to_json(ApplicationEntry{s->path, s->display_name, std::nullopt}),
            R"({"path":"C:\\Apps\\Tool.lnk","displayName":"Tool","iconAssetId":null})");
  EXPECT_EQ(application_entry_to_json(std::nullopt), "null");
}

// ---- obs.json
// ---------------------------------------------------------------------------------------

TEST(ObsConfigFile, DefaultsGoldenBytes) {
  StandinSecrets secrets;
  EXPECT_EQ(write_obs_config_pretty(ObsConfig{}, secrets.codec).value(),
            "{\n  \"host\": \"127.0.0.1\",\n  \"port\": 4455\n}");
  EXPECT_TRUE(secrets.protection.requests().empty()) << "nothing to protect without a password";
}

TEST(ObsConfigFile, PasswordStoredProtectedAndReadPlain) {
  StandinSecrets secrets;
  const ObsConfig config{"192.168.1.9", 4460, "s3cret password"};
  auto bytes = write_obs_config_pretty(config, secrets.codec);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, "{\n  \"host\": \"192.168.1.9\",\n  \"port\": 4460,\n  \"password\": \"" +
                        platform::StandinDataProtection::marker_form("s3cret password") + "\"\n}");
  EXPECT_EQ(bytes->find("s3cret"), std::string::npos) << "password written in clear";
  EXPECT_EQ(parse_obs_config_file(*bytes, secrets.codec).value(), config);
}

TEST(ObsConfigFile, PlainLegacyPasswordReadsAndIsProtectedOnTheNextSave) {
  StandinSecrets secrets;
  auto config = parse_obs_config_file(R"({"password":"hunter2"})", secrets.codec);
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->password, "hunter2");
  EXPECT_EQ(config->host, "127.0.0.1");
  EXPECT_EQ(config->port, 4455);
  EXPECT_EQ(write_obs_config_pretty(*config, secrets.codec).value().find("hunter2"),
            std::string::npos);
}

TEST(ObsConfigFile, ProtectFailureFailsTheWrite) {
  StandinSecrets secrets;
  secrets.protection.fail_protect_with(
      platform::ProtectError{platform::ProtectError::Kind::cipher_failed, "cipher refused"});
  auto bytes = write_obs_config_pretty(ObsConfig{"h", 1, "pw"}, secrets.codec);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "cipher refused");
}

TEST(ObsConfigFile, ReadingRules) {
  StandinSecrets secrets;
  EXPECT_EQ(parse_obs_config_file("{}", secrets.codec).value(), ObsConfig{});
  EXPECT_EQ(parse_obs_config_file("[]", secrets.codec).value(), ObsConfig{});
  EXPECT_EQ(parse_obs_config_file(R"(["h"])", secrets.codec).value(), (ObsConfig{"h", 4455, {}}));
  EXPECT_FALSE(parse_obs_config_file(R"({"password":null})", secrets.codec).value().password);
  EXPECT_EQ(parse_obs_config_file(R"({"port":70000})", secrets.codec).error().message,
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(parse_obs_config_file(R"({"host":null})", secrets.codec).error().message,
            "invalid type: null, expected a string");
}

// The view goes to the web interface: only whether a password is stored may leave, never the
// password, an empty one included. The record has no member that could hold one.
template <typename View>
concept CarriesAPassword = requires(View view) {
  view.password;
};
static_assert(!CarriesAPassword<ObsConfigView>);
TEST(ObsConfigView, TellsWhetherAPasswordIsStoredButNeverCarriesIt) {
  EXPECT_EQ(obs_config_view_to_json(obs_config_view_of(ObsConfig{})),
            R"({"host":"127.0.0.1","port":4455,"hasPassword":false})");
  EXPECT_EQ(obs_config_view_to_json(obs_config_view_of(ObsConfig{"h", 1, ""})),
            R"({"host":"h","port":1,"hasPassword":false})");
  EXPECT_EQ(obs_config_view_to_json(obs_config_view_of(ObsConfig{"h", 1, "pw-Zq81"})),
            R"({"host":"h","port":1,"hasPassword":true})");
  const JsonValue value = to_json_value(obs_config_view_of(ObsConfig{"h", 1, "pw-Zq81"}));
  EXPECT_EQ(value.get("password"), nullptr);
  EXPECT_EQ(to_indented_json(obs_config_view_of(ObsConfig{"h", 1, "pw-Zq81"})).find("pw-Zq81"),
            std::string::npos);
}

// ---- second-screen-mode.json
// ----------------------------------------------------------------------

TEST(SecondScreenModeFile, OneJsonString) {
  EXPECT_EQ(write_second_screen_mode_file("mirror"), "\"mirror\"");
  EXPECT_EQ(write_second_screen_mode_file("extended"), "\"extended\"");
  EXPECT_EQ(parse_second_screen_mode_file("\"mirror\"").value(), "mirror");
  EXPECT_EQ(parse_second_screen_mode_file(" \"mi\\u0072ror\"\n").value(), "mirror");
  EXPECT_EQ(parse_second_screen_mode_file("\"Mirror\"").value(), "Mirror")
      << "comparing the word is the loader's";
  EXPECT_FALSE(parse_second_screen_mode_file("mirror"));
  EXPECT_EQ(parse_second_screen_mode_file(R"({"mode":"mirror"})").error().message,
            "invalid type: map, expected a string");
  EXPECT_EQ(parse_second_screen_mode_file("").error().message, "EOF while parsing a value");
}

}  // namespace
}  // namespace tessarix::records
