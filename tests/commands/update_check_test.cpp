// The update check without the network: semantic versions and their order, the version
// comparison of a channel, the manifest rules in their order, and the settings.
#include "commands/update_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/standin/standin_windows_components.h"

namespace tessarix::commands {
namespace {

using records::ReleaseChannel;
using records::ReleasePlatform;

TEST(SemanticVersions, ReadsOnlyWellFormedVersions) {
  for (const char* good : {"0.0.0", "1.4.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1",
                           "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0+20130313144700",
                           "1.0.0-beta+exp.sha.5114f85", "1.0.0+001", "1.0.0-a-b--c"}) {
    EXPECT_TRUE(parse_semantic_version(good).has_value()) << good;
  }
  for (const char* bad : {"", "1", "1.5", "1.5.", "1.5.0.1", "01.5.0", "1.05.0", "1.5.00", "1.5.0-",
                          "1.5.0+", "1.5.0-01", "1.5.0-a..b", "1.5.0-a_b", "v1.5.0", " 1.5.0",
                          "1.5.0 ", "1.-5.0", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << '"' << bad << '"';
  }
}

TEST(SemanticVersions, OrderFollowsPrecedenceWithBuildLast) {
  // Each lower than the next.
  const char* ascending[] = {"1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",    "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",    "1.0.0",         "1.0.0+build.1",
                             "1.0.0+build.2", "1.0.1",         "1.2.0",
                             "1.10.0",        "2.0.0-0",       "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = parse_semantic_version(ascending[i]);
    const auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_TRUE(compare_semantic_versions(*lower, *higher) < 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semantic_versions(*higher, *lower) > 0);
  }
  const auto same = parse_semantic_version("3.1.4-rc.1+b7");
  EXPECT_TRUE(compare_semantic_versions(*same, *same) == 0);
}

struct ComparisonCase {
  const char* installed;
  const char* latest;
  const char* minimum;
  bool available;
  bool required;
};

class VersionComparison : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(VersionComparison, AvailableAndRequiredFollowTheOrder) {
  const ComparisonCase& c = GetParam();
  const auto status =
      compare_update_versions(c.installed, ReleaseChannel{c.latest, c.minimum},
                              ReleasePlatform::windows_standalone_x86, "2026-12-01");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->update_available, c.available);
  EXPECT_EQ(status->update_required, c.required);
  EXPECT_EQ(status->current_version, c.installed);
  EXPECT_EQ(status->latest_version, c.latest);
  EXPECT_EQ(status->minimum_supported_version, c.minimum);
  EXPECT_EQ(status->channel, ReleasePlatform::windows_standalone_x86);
  EXPECT_EQ(status->published_at, "2026-12-01");
}

INSTANTIATE_TEST_SUITE_P(
    UpdateCheck, VersionComparison,
    ::testing::Values(ComparisonCase{"1.4.0", "1.5.0", "1.2.0", true, false},
                      ComparisonCase{"1.4.0", "1.4.0", "1.4.0", false, false},
                      ComparisonCase{"1.1.0", "1.5.0", "1.2.0", true, true},
                      ComparisonCase{"1.4.0", "1.3.0", "1.0.0", false, false},
                      ComparisonCase{"1.9.9", "2.0.0-beta.1", "1.0.0", true, false},
                      ComparisonCase{"2.0.0", "2.0.0-beta.1", "1.0.0", false, false},
                      ComparisonCase{"2.0.0-beta.1", "2.0.0-beta.2", "2.0.0-beta.2", true, true},
                      ComparisonCase{"1.5.0+local", "1.5.0", "1.5.0", false, false}));

struct ComparisonError {
  const char* installed;
  const char* latest;
  const char* minimum;
  const char* error;
};

class VersionComparisonErrors : public ::testing::TestWithParam<ComparisonError> {};

TEST_P(VersionComparisonErrors, NameTheFirstBadVersion) {
  const ComparisonError& c = GetParam();
  const auto status = compare_update_versions(c.installed, ReleaseChannel{c.latest, c.minimum},
                                              ReleasePlatform::windows_store, "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateCheck, VersionComparisonErrors,
    ::testing::Values(ComparisonError{"1.4", "1.5", "1.6", "invalid installed version"},
                      ComparisonError{"1.4.0", "1.5", "1.6", "invalid latest version"},
                      ComparisonError{"1.4.0", "1.5.0", "1.2", "invalid minimum supported version"},
                      ComparisonError{"1.4.0", "1.5.0", "1.6.0",
                                      "minimum supported version exceeds latest version"},
                      ComparisonError{"1.4.0", "1.5.0-rc.1", "1.5.0",
                                      "minimum supported version exceeds latest version"}));

std::string manifest(const std::string& schema, const std::string& published_at,
                     const std::string& extra_channel = "", bool with_macos = true) {
  std::string channels;
  if (with_macos) {
    channels += R"("macos": {"latestVersion": "9.9.9", "minimumSupportedVersion": "9.0.0"},)";
  }
  channels +=
      R"("windowsStandalone": {"latestVersion": "8.8.8", "minimumSupportedVersion": "8.0.0"},
         "windowsStandaloneX86": {"latestVersion": "1.5.0", "minimumSupportedVersion": "1.2.0"},
         "windowsStore": {"latestVersion": "1.6.0", "minimumSupportedVersion": "1.5.0"})" +
      extra_channel;
  return R"({"schemaVersion": )" + schema + R"(, "publishedAt": )" + published_at +
         R"(, "channels": {)" + channels + "}}";
}

TEST(UpdateManifests, EachInstallationReadsItsOwnChannel) {
  const std::string good = manifest("1", R"("2026-12-01T00:00:00Z")");
  const auto standalone =
      check_update_manifest(good, ReleasePlatform::windows_standalone_x86, "1.4.0");
  ASSERT_TRUE(standalone) << standalone.error();
  EXPECT_EQ(*standalone, (records::UpdateStatus{"1.4.0", "1.5.0", "1.2.0",
                                                ReleasePlatform::windows_standalone_x86, true,
                                                false, "2026-12-01T00:00:00Z"}));
  const auto store = check_update_manifest(good, ReleasePlatform::windows_store, "1.4.0");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->latest_version, "1.6.0");
  EXPECT_TRUE(store->update_required);
  EXPECT_EQ(
      records::update_status_to_json(*store),
      R"({"currentVersion":"1.4.0","latestVersion":"1.6.0","minimumSupportedVersion":"1.5.0",)"
      R"("channel":"windowsStore","updateAvailable":true,"updateRequired":true,)"
      R"("publishedAt":"2026-12-01T00:00:00Z"})");
}

struct ManifestCase {
  std::string bytes;
  std::string error_start;  // the whole error, or its beginning when it ends in ": "
};

class ManifestErrors : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestErrors, AreCheckedInOrder) {
  const auto status =
      check_update_manifest(GetParam().bytes, ReleasePlatform::windows_standalone_x86, "1.4.0");
  ASSERT_FALSE(status);
  const std::string& expected = GetParam().error_start;
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(status.error().starts_with(expected)) << status.error();
    EXPECT_GT(status.error().size(), expected.size());
  } else {
    EXPECT_EQ(status.error(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    UpdateCheck, ManifestErrors,
    ::testing::Values(
        ManifestCase{"<html>not json</html>", "invalid update information: "},
        ManifestCase{"", "invalid update information: "},
        ManifestCase{manifest("1", R"("x")") + " trailing", "invalid update information: "},
        ManifestCase{manifest("1", R"("x")", "", false), "invalid update information: "},
        ManifestCase{
            manifest(
                "1", R"("x")",
                R"(, "linux": {"latestVersion": "1.0.0", "minimumSupportedVersion": "1.0.0"})"),
            "invalid update information: "},
        ManifestCase{manifest(R"("1")", R"("x")"), "invalid update information: "},
        ManifestCase{manifest("2", R"("x")"), "unsupported update information version"},
        // The schema is checked before the date.
        ManifestCase{manifest("2", R"("")"), "unsupported update information version"},
        ManifestCase{manifest("1", R"("")"), "invalid update publication date"},
        ManifestCase{manifest("1", '"' + std::string(65, 'd') + '"'),
                     "invalid update publication date"}));

TEST(UpdateManifests, ExtraChannelErrorNamesTheAcceptedKeys) {
  const auto status = check_update_manifest(
      manifest("1", R"("x")",
               R"(, "linux": {"latestVersion": "1.0.0", "minimumSupportedVersion": "1.0.0"})"),
      ReleasePlatform::windows_standalone_x86, "1.4.0");
  ASSERT_FALSE(status);
  for (const char* key :
       {"linux", "macos", "windowsStandalone", "windowsStandaloneX86", "windowsStore"}) {
    EXPECT_NE(status.error().find(key), std::string::npos) << status.error();
  }
}

TEST(UpdateManifests, AnyPublicationTextOfOneTo64BytesPassesUnchanged) {
  for (const std::string& published :
       {std::string("n"), std::string(64, 'q'), std::string("not a date")}) {
    const auto status = check_update_manifest(manifest("1", '"' + published + '"'),
                                              ReleasePlatform::windows_standalone_x86, "1.4.0");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->published_at, published);
  }
}

TEST(UpdateCheck, ThePackageDecidesTheChannel) {
  platform::StandinWindowsComponents windows;
  EXPECT_EQ(detect_packaged_app(windows), ReleasePlatform::windows_standalone_x86);
  windows.set_store_package(true);
  EXPECT_EQ(detect_packaged_app(windows), ReleasePlatform::windows_store);
}

TEST(UpdateCheck, TheEndpointIsASettingWithTheBuildsSiteAsDefault) {
  ::unsetenv("TESSARIX_UPDATE_SERVICE");
  ::unsetenv("TESSARIX_UPDATE_CA_FILE");
  const UpdateSettings defaults = update_settings_from_environment();
  EXPECT_EQ(defaults.endpoint, guide_sites_of_build().maker_site);
  EXPECT_EQ(defaults.ca_file, std::nullopt);
  EXPECT_EQ(defaults.time_limit, std::chrono::seconds(6));

  ::setenv("TESSARIX_UPDATE_SERVICE", "https://127.0.0.1:9443/updates//", 1);
  ::setenv("TESSARIX_UPDATE_CA_FILE", "/tmp/ca.pem", 1);
  const UpdateSettings local = update_settings_from_environment();
  ::unsetenv("TESSARIX_UPDATE_SERVICE");
  ::unsetenv("TESSARIX_UPDATE_CA_FILE");
  EXPECT_EQ(local.endpoint, "https://127.0.0.1:9443/updates");
  EXPECT_EQ(local.ca_file, "/tmp/ca.pem");
}

TEST(UpdateCheck, PlainHttpIsRefusedBeforeAnythingIsSent) {
  const auto body = fetch_update_manifest(
      UpdateSettings{"http://127.0.0.1:9", std::nullopt, std::chrono::seconds(6)}, "0.1.0");
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("could not retrieve update information: ")) << body.error();
}

}  // namespace
}  // namespace tessarix::commands
