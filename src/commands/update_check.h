// The update check: the manifest fetched over HTTPS from the maker's update endpoint, its
// validation, the choice of this installation's channel and the semantic-version comparison, and
// the opening of the place an update comes from. The endpoint is a setting whose default is the
// build's maker site (TESSARIX_MAKER_SITE); TESSARIX_UPDATE_SERVICE replaces it and
// TESSARIX_UPDATE_CA_FILE names the certificates to trust instead of the system's (tests point
// both at a local server).
//
// Desktop commands served (no argument keys):
//   check_for_update         (async; the program's own version) -> check_for_update,
//                            reply the UpdateStatus (records::update_status_to_json)
//   open_update_destination  (sync) -> open_update_destination, reply null
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/guide_links.h"
#include "records/fetched_records.h"

namespace tessarix::platform {
class WindowsComponents;
}  // namespace tessarix::platform

namespace tessarix::commands {

inline constexpr std::string_view kManifestPath = "/desktop-release.json";
inline constexpr std::size_t kLargestManifest = 16'384;
inline constexpr std::chrono::seconds kUpdateCheckTimeLimit{6};
inline constexpr std::string_view kManifestTooLarge = "update information is unexpectedly large";

struct UpdateSettings {
  std::string endpoint;                // scheme, host and port; no final "/"
  std::optional<std::string> ca_file;  // none: the system's trusted certificates
  std::chrono::milliseconds time_limit = kUpdateCheckTimeLimit;
  friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
};

// The build's endpoint with the two environment variables applied (read at every call).
UpdateSettings update_settings_from_environment();

// major.minor.patch[-pre.release][+build]: numbers without leading zeros, identifiers of
// [0-9A-Za-z-], none empty, numeric pre-release identifiers without leading zeros.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
// Semantic-versioning precedence (a pre-release is lower than its release; numeric identifiers
// lower than alphanumeric ones and compared as numbers; a shorter list lower when the shared part
// is equal), with the build metadata compared last as the tie-break.
std::strong_ordering compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

// The channel this installation reads: windowsStore for a Store package, else
// windowsStandaloneX86 (this program presents itself as the Windows build everywhere).
records::ReleasePlatform detect_packaged_app(platform::WindowsComponents& windows);

std::expected<records::UpdateStatus, std::string> compare_update_versions(
    std::string_view installed, const records::ReleaseChannel& channel,
    records::ReleasePlatform platform, std::string_view published_at);

std::expected<records::UpdateStatus, std::string> check_update_manifest(
    std::string_view bytes, records::ReleasePlatform platform, std::string_view installed);

// GET <endpoint>/desktop-release.json with "accept: application/json" and "user-agent:
// Tessarix/<installed>", TLS certificates and host names verified, https only; the body, or the
// check's error sentence. Blocking for at most the settings' time limit.
std::expected<std::string, std::string> fetch_update_manifest(const UpdateSettings& settings,
                                                              std::string_view installed);

// The fetch and the check; blocking (the async command runs it off the runtime's threads).
std::expected<records::UpdateStatus, std::string> check_for_update(
    const UpdateSettings& settings, std::string_view installed,
    platform::WindowsComponents& windows);

// The Store page of a Store package (when the build names its product), else the maker's release
// page; "could not open update destination: <error>".
std::expected<void, std::string> open_update_destination(const LinkOpeners& openers,
                                                         const GuideSites& sites);

}  // namespace tessarix::commands
