// The Windows webcam components over the scripted camera host and real temporary folders: the
// status decision table, the content-addressed copies (which one is used, what is never used,
// the notices), the registration and removal runs with their texts, and placements racing in
// several processes or failing half-way.
#include "camera/camera_components.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standin/scripted_camera_host.h"
#include "test_files.h"

namespace tessarix::camera {
namespace camera_components_test {
namespace {

namespace fs = std::filesystem;
using platform::CameraHostRun;
using platform::RegistryRoot;
using platform::RegistryView;
using platform::ScriptedCameraHost;
using testing_support::contents_of;
using testing_support::names_in;
using testing_support::put_file;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kFilterKey =
    "Software\\Classes\\CLSID\\{C3A62A10-9F41-4ED2-B45A-A2082D867439}\\InprocServer32";
constexpr std::string_view kMediaSourceKey =
    "Software\\Classes\\CLSID\\{828F6DAC-826C-4B0C-9077-A62870125687}\\InprocServer32";
constexpr std::string_view kSettingsKey = "Software\\Tessarix\\Camera";

constexpr std::string_view kRegisterFailed =
    "Windows could not register Tessarix Camera. Use Enable webcam in Tessarix to retry.";
constexpr std::string_view kSetupFailed =
    "Windows could not finish webcam setup. Use Enable webcam in Tessarix to retry or check "
    "Camera privacy settings.";
constexpr std::string_view kUnregisterFailed = "Windows could not unregister Tessarix Camera";
constexpr std::string_view kRemoveFailed = "Windows could not remove the Tessarix virtual webcam";
constexpr std::string_view kNotCarried =
    "the Tessarix Camera components are not part of this build";

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

using RunOutcome = std::expected<void, std::string>;

RunOutcome failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

CameraPathResult path_failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Bytes that differ all along, so a file cut short or spliced from two writes reads different.
Bytes patterned(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(k * 131 + seed);
  return bytes;
}

// The same size with one byte changed: only the bytes themselves tell the two apart.
std::string changed_copy(const Bytes& bytes) {
  std::string changed(bytes.begin(), bytes.end());
  changed.back() = static_cast<char>(changed.back() ^ 0x01);
  return changed;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool has_temporary_file(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  for (const std::string& name : names_in(folder)) {
    if (name.ends_with(".tmp")) return true;
  }
  return false;
}

// Runs `body` in `count` forked children that start together; their exit codes (-1 for a child
// that did not exit by itself). The children leave through _exit, so nothing of the test
// program's own shutdown runs in them.
std::vector<int> run_in_children(int count, const std::function<int()>& body) {
  int gate[2];
  if (::pipe(gate) != 0) return {};
  std::vector<pid_t> children;
  for (int k = 0; k < count; ++k) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      char ignored = 0;
      // The parent closing its end of the gate releases every child at once.
      while (::read(gate[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      ::_exit(body());
    }
    if (child > 0) children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> codes;
  for (const pid_t child : children) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

// A Windows computer in a temporary folder: Program Files, the user's application data and the
// Windows folder exist as paths there; the build and the registry are what each test scripts.
class WindowsComputerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_->set_program_files(program_files_);
    host_->set_environment_variable("LOCALAPPDATA", local_app_data_.string());
    host_->set_environment_variable("SystemRoot", system_root_.string());
    host_->set_run_answer([](const CameraHostRun&) { return 0u; });
  }

  CarriedCameraComponents carried() const {
    return CarriedCameraComponents{.camera_library_32 = library32_,
                                   .camera_library_64 = library64_,
                                   .media_source_64 = media_source_,
                                   .installer_64 = installer_};
  }
  std::unique_ptr<CameraComponents> components() const {
    return std::make_unique<CameraComponents>(host_, carried());
  }
  void make_64_bit() { host_->set_environment_variable("PROCESSOR_ARCHITEW6432", "AMD64"); }

  fs::path machine_copy(const Bytes& payload, std::string_view name) const {
    return program_files_ / "Tessarix" / "Camera" / camera_payload_digest(payload) / name;
  }
  fs::path user_copy(const Bytes& payload, std::string_view name) const {
    return local_app_data_ / "Tessarix" / "Camera" / camera_payload_digest(payload) / name;
  }
  fs::path machine_library32() const { return machine_copy(library32_, kCameraLibraryFileName); }
  fs::path machine_library64() const { return machine_copy(library64_, kCameraLibraryFileName); }
  fs::path machine_media_source() const {
    return machine_copy(media_source_, kMediaSourceFileName);
  }
  fs::path machine_installer() const { return machine_copy(installer_, kCameraInstallerFileName); }
  fs::path user_library32() const { return user_copy(library32_, kCameraLibraryFileName); }
  fs::path regsvr32(std::string_view folder) const {
    return system_root_ / folder / "regsvr32.exe";
  }

  static void put_bytes(const fs::path& file, std::string_view contents) {
    fs::create_directories(file.parent_path());
    put_file(file, contents);
  }
  void register_filter(RegistryRoot root, const std::string& path) {
    host_->set_registry_text(root, RegistryView::bits32, std::string(kFilterKey), std::nullopt,
                             path);
  }
  void register_media_source(const std::string& path) {
    host_->set_registry_text(RegistryRoot::local_machine, RegistryView::bits64,
                             std::string(kMediaSourceKey), std::nullopt, path);
  }
  void mark_ready_source(RegistryRoot root, const std::string& path) {
    host_->set_registry_text(root, RegistryView::bits64, std::string(kSettingsKey), "ReadySource",
                             path);
  }

  testing_support::TempFolder temp_{"camera-components"};
  fs::path program_files_ = temp_.path() / "Program Files (x86)";
  fs::path local_app_data_ = temp_.path() / "Users" / "ada" / "AppData" / "Local";
  fs::path system_root_ = temp_.path() / "Windows";
  std::shared_ptr<ScriptedCameraHost> host_ = std::make_shared<ScriptedCameraHost>();
  Bytes library32_ = bytes_of("MZ 32-bit DirectShow camera library");
  Bytes library64_ = bytes_of("MZ 64-bit DirectShow camera library");
  Bytes media_source_ = bytes_of("MZ 64-bit Media Foundation media source");
  Bytes installer_ = bytes_of("MZ 64-bit camera installer");
};

// ---- digests, builds, notices
// --------------------------------------------------------------------

TEST(CameraPayloadDigest, IsSha256InLowerCaseHex) {
  EXPECT_EQ(camera_payload_digest(bytes_of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(camera_payload_digest({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(WindowsBuildNumber, AcceptsDecimalWithOneLeadingPlusOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> build;
  };
  const Case cases[] = {{"22000", 22000},
                        {"+22000", 22000},
                        {"0", 0},
                        {"4294967295", 4294967295u},
                        {"22000a", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"++22000", std::nullopt},
                        {"-1", std::nullopt},
                        {" 22000", std::nullopt},
                        {"22000 ", std::nullopt},
                        {"4294967296", std::nullopt},
                        {"0x5000", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(parse_windows_build_number(c.text), c.build) << '"' << c.text << '"';
  }
}

TEST(ThirdPartyNotices, NamesEachComponentUnderItsLicence) {
  const std::string_view notices = third_party_notices_text();
  EXPECT_TRUE(notices.starts_with("Tessarix Windows Components\n====")) << notices.substr(0, 40);
  for (const std::string_view part :
       {"LibreHardwareMonitor", "0.9.6", "Mozilla Public License 2.0", "driver is not distributed",
        "Windows Implementation Library", "MIT License", "THE SOFTWARE IS PROVIDED \"AS IS\"",
        "ViGEmBus 1.22.0", "signed installer is downloaded"}) {
    EXPECT_NE(notices.find(part), std::string_view::npos) << part;
  }
  EXPECT_GT(notices.size(), 1800u);
  EXPECT_LT(notices.size(), 3000u);
}

// ---- the status decision table ---------------------------------------------------------------

// Where a registration points: nowhere, at the library the program expects (or the same path with
// its file name in other letter case), or at another library that exists.
enum class Target : std::uint8_t { none, expected, expected_other_case, other };

// The computer of one case; each setter names one fact that differs from a computer with the
// carried files and nothing registered.
struct Computer {
  bool carried = true;
  std::optional<std::string> build;
  Target filter_user = Target::none;
  Target filter_machine = Target::none;
  bool media_source_registered = false;
  bool media_source_exists = true;
  Target ready_machine = Target::none;  // against the registered media source
  Target ready_user = Target::none;

  Computer nothing_carried() const {
    return with([](Computer& c) { c.carried = false; });
  }
  Computer on_build(std::string text) const {
    return with([&](Computer& c) { c.build = text; });
  }
  Computer user_filter(Target t) const {
    return with([&](Computer& c) { c.filter_user = t; });
  }
  Computer machine_filter(Target t) const {
    return with([&](Computer& c) { c.filter_machine = t; });
  }
  Computer media_source(bool registered, bool exists = true) const {
    return with([&](Computer& c) {
      c.media_source_registered = registered;
      c.media_source_exists = exists;
    });
  }
  Computer machine_ready(Target t) const {
    return with([&](Computer& c) { c.ready_machine = t; });
  }
  Computer user_ready(Target t) const {
    return with([&](Computer& c) { c.ready_user = t; });
  }

 private:
  template <typename Change>
  Computer with(Change change) const {
    Computer changed = *this;
    change(changed);
    return changed;
  }
};

enum class Verdict : std::uint8_t { not_bundled, ready_to_activate, ready_older, ready_windows };

struct StatusCase {
  const char* name;
  Computer computer;
  Verdict verdict;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr std::string_view kReady = "ready";
constexpr std::string_view kNotBundled = "notBundled";
constexpr std::string_view kNotBundledMessage =
    "Install the Tessarix Camera component from the desktop download to use this PC as a camera "
    "receiver.";

// The record's status, message and availability for a verdict; "bundled" follows the carrying.
struct StatusTexts {
  std::string_view status;
  std::string_view message;
  bool available;
};

StatusTexts texts_of(Verdict verdict) {
  switch (verdict) {
    case Verdict::not_bundled:
      return {kNotBundled, kNotBundledMessage, false};
    case Verdict::ready_to_activate:
      return {"readyToActivate",
              "Enable Tessarix Camera to make it available to camera applications.", false};
    case Verdict::ready_older:
      return {kReady, "Tessarix Camera is available to camera applications.", true};
    case Verdict::ready_windows:
      return {kReady,
              "Tessarix Camera is available to Windows Camera and legacy camera applications.",
              true};
  }
  return {};
}

class CameraStatusTable : public WindowsComputerTest,
                          public ::testing::WithParamInterface<StatusCase> {
 protected:
  // The registered path for `target`; the expected library is the user's copy, which the status
  // call itself places (no machine copy exists here).
  std::string filter_path(Target target) {
    const fs::path expected = user_library32();
    switch (target) {
      case Target::none:
        return {};
      case Target::expected:
        return expected.string();
      case Target::expected_other_case: {
        // A second name for the same file, so the path exists on a case-sensitive disk too.
        const fs::path other_case = expected.parent_path() / "tessarixcamera.DLL";
        fs::create_directories(expected.parent_path());
        put_file(other_case, text_of(library32_));
        return other_case.string();
      }
      case Target::other: {
        const fs::path other = temp_.path() / "Elsewhere" / "TessarixCamera.dll";
        put_bytes(other, "another camera");
        return other.string();
      }
    }
    return {};
  }
  static std::string ready_path(Target target, const std::string& media_source) {
    switch (target) {
      case Target::none:
        return {};
      case Target::expected:
        return media_source;
      case Target::expected_other_case:
        return upper_ascii(media_source);
      case Target::other:
        return media_source + ".old";
    }
    return {};
  }
};

TEST_P(CameraStatusTable, DecidesFromCopiesRegistrationsAndBuild) {
  const Computer& c = GetParam().computer;
  host_->set_windows_build_number(c.build);
  register_filter(RegistryRoot::current_user, filter_path(c.filter_user));
  register_filter(RegistryRoot::local_machine, filter_path(c.filter_machine));
  const fs::path media_source = temp_.path() / "MediaSource" / kMediaSourceFileName;
  if (c.media_source_exists) put_bytes(media_source, "media source");
  if (c.media_source_registered) register_media_source(media_source.string());
  mark_ready_source(RegistryRoot::local_machine,
                    ready_path(c.ready_machine, media_source.string()));
  mark_ready_source(RegistryRoot::current_user, ready_path(c.ready_user, media_source.string()));

  CameraComponents components(host_, c.carried ? carried() : CarriedCameraComponents{});
  const records::CameraExtensionDiagnostics status = components.camera_component_status();

  const StatusTexts expected = texts_of(GetParam().verdict);
  EXPECT_EQ(status.status, expected.status);
  EXPECT_EQ(status.message, expected.message);
  EXPECT_EQ(status.available, expected.available);
  EXPECT_EQ(status.bundled, c.carried);
  EXPECT_TRUE(status.supported);
  EXPECT_EQ(status.macos_major_version, std::nullopt);
  // Only a carried library is ever placed.
  EXPECT_EQ(fs::exists(user_library32()), c.carried);
}

const Computer kWindows10 = Computer{}.on_build("19045");
const Computer kWindows11 = Computer{}.on_build("22631");

INSTANTIATE_TEST_SUITE_P(
    Camera, CameraStatusTable,
    testing::Values(
        StatusCase{"nothing_carried", kWindows10.nothing_carried(), Verdict::not_bundled},
        StatusCase{"nothing_carried_filter_elsewhere",
                   kWindows10.nothing_carried().user_filter(Target::other), Verdict::not_bundled},
        StatusCase{"carried_nothing_registered", kWindows10, Verdict::ready_to_activate},
        StatusCase{"no_build_nothing_registered", Computer{}, Verdict::ready_to_activate},
        StatusCase{"filter_for_the_user", kWindows10.user_filter(Target::expected),
                   Verdict::ready_older},
        StatusCase{"filter_for_the_machine_only", kWindows10.machine_filter(Target::expected),
                   Verdict::ready_older},
        StatusCase{"filter_differing_in_case", kWindows10.user_filter(Target::expected_other_case),
                   Verdict::ready_older},
        StatusCase{"user_filter_elsewhere_hides_the_machine_one",
                   kWindows10.user_filter(Target::other).machine_filter(Target::expected),
                   Verdict::ready_to_activate},
        StatusCase{"filter_elsewhere", kWindows10.machine_filter(Target::other),
                   Verdict::ready_to_activate},
        StatusCase{"build_22000_filter_does_not_decide",
                   Computer{}.on_build("22000").user_filter(Target::expected),
                   Verdict::ready_to_activate},
        StatusCase{"build_22000_media_source_ready",
                   Computer{}.on_build("22000").media_source(true).machine_ready(Target::expected),
                   Verdict::ready_windows},
        StatusCase{"build_with_plus",
                   Computer{}.on_build("+22000").media_source(true).machine_ready(Target::expected),
                   Verdict::ready_windows},
        StatusCase{"unparsable_build_is_older_windows",
                   Computer{}
                       .on_build("22000a")
                       .user_filter(Target::expected)
                       .media_source(true)
                       .machine_ready(Target::expected),
                   Verdict::ready_older},
        StatusCase{"empty_build_is_older_windows",
                   Computer{}.on_build("").media_source(true).machine_ready(Target::expected),
                   Verdict::ready_to_activate},
        StatusCase{"build_21999_is_older_windows",
                   Computer{}
                       .on_build("21999")
                       .machine_filter(Target::expected)
                       .media_source(true)
                       .machine_ready(Target::expected),
                   Verdict::ready_older},
        StatusCase{"ready_source_for_the_user_alone",
                   kWindows11.media_source(true).user_ready(Target::expected),
                   Verdict::ready_windows},
        StatusCase{"machine_ready_source_stale_user_one_in_other_case",
                   kWindows11.media_source(true)
                       .machine_ready(Target::other)
                       .user_ready(Target::expected_other_case),
                   Verdict::ready_windows},
        StatusCase{"ready_source_in_other_case",
                   kWindows11.media_source(true).machine_ready(Target::expected_other_case),
                   Verdict::ready_windows},
        StatusCase{"ready_source_stale", kWindows11.media_source(true).machine_ready(Target::other),
                   Verdict::ready_to_activate},
        StatusCase{"media_source_marked_ready_but_not_registered",
                   kWindows11.machine_ready(Target::expected), Verdict::ready_to_activate},
        StatusCase{"media_source_registered_file_gone",
                   kWindows11.media_source(true, false).machine_ready(Target::expected),
                   Verdict::ready_to_activate},
        StatusCase{"media_source_registered_without_ready_mark", kWindows11.media_source(true),
                   Verdict::ready_to_activate}),
    [](const testing::TestParamInfo<StatusCase>& case_info) {
      return std::string(case_info.param.name);
    });

// ---- which copy is used ------------------------------------------------------------------------

using CameraCopies = WindowsComputerTest;

TEST_F(CameraCopies, ChangedMachineCopyIsNeverUsedAndIsReplacedByTheNextRegistration) {
  const std::string changed = changed_copy(library32_);
  put_bytes(machine_library32(), changed);
  // A second name for the changed file: a rename leaves it alone, a write in place would not.
  const fs::path old_name = temp_.path() / "old-machine-copy";
  fs::create_hard_link(machine_library32(), old_name);
  auto first = components();

  const CameraPathResult used = first->user_camera_dll_path();
  ASSERT_TRUE(used.has_value()) << used.error();
  EXPECT_EQ(*used, user_library32());
  EXPECT_EQ(contents_of(user_library32()), text_of(library32_));
  EXPECT_EQ(contents_of(machine_library32()), changed);
  EXPECT_EQ(names_in(user_library32().parent_path()),
            (std::set<std::string>{"TessarixCamera.dll", "THIRD-PARTY-NOTICES.txt"}));
  EXPECT_EQ(contents_of(user_library32().parent_path() / "THIRD-PARTY-NOTICES.txt"),
            std::string(third_party_notices_text()));

  host_->set_windows_build_number("19045");
  ASSERT_EQ(first->register_camera_component(), RunOutcome{});
  EXPECT_EQ(contents_of(machine_library32()), text_of(library32_));
  EXPECT_EQ(contents_of(old_name), changed);
  EXPECT_EQ(names_in(machine_library32().parent_path()),
            (std::set<std::string>{"TessarixCamera.dll"}));
  // The machine copy has no notices of its own.
  const std::vector<CameraHostRun> runs = host_->take_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"/s", machine_library32().string()}));

  // This object chose once; a new one (the next start of the program) takes the machine copy.
  EXPECT_EQ(first->user_camera_dll_path(), CameraPathResult(user_library32()));
  EXPECT_EQ(components()->user_camera_dll_path(), CameraPathResult(machine_library32()));
  // The status looks at the machine copy again each time, so a registration of it is seen.
  register_filter(RegistryRoot::local_machine, machine_library32().string());
  EXPECT_EQ(first->camera_component_status().status, kReady);
}

TEST_F(CameraCopies, MatchingMachineCopyIsUsedWithoutPlacingAUserCopy) {
  put_bytes(machine_library32(), text_of(library32_));
  EXPECT_EQ(components()->user_camera_dll_path(), CameraPathResult(machine_library32()));
  EXPECT_FALSE(fs::exists(local_app_data_ / "Tessarix"));
}

TEST_F(CameraCopies, MachinePathFailureIsKeptAndNothingIsPlaced) {
  host_->set_program_files(std::unexpected(std::string("Element not found.")));
  auto first = components();
  EXPECT_EQ(first->user_camera_dll_path(), path_failure("Element not found."));
  EXPECT_EQ(first->camera_component_status().status, kNotBundled);
  EXPECT_FALSE(fs::exists(local_app_data_ / "Tessarix"));

  host_->set_program_files(program_files_);
  EXPECT_EQ(first->user_camera_dll_path(), path_failure("Element not found."));
  EXPECT_EQ(components()->user_camera_dll_path(), CameraPathResult(user_library32()));
}

TEST_F(CameraCopies, PlacementErrors) {
  host_->set_environment_variable("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(components()->user_camera_dll_path(),
            path_failure("Windows application data directory is unavailable"));

  // A file where the Tessarix folder would be: the system's own text.
  put_bytes(program_files_ / "Tessarix", "not a folder");
  const CameraPathResult blocked =
      components()->install_machine_camera_payload(library32_, kCameraLibraryFileName);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST_F(CameraCopies, PlacedCopyIsReturnedAgainWithoutWriting) {
  auto placing = components();
  ASSERT_TRUE(placing->install_user_camera_payload(library32_, kCameraLibraryFileName));
  const fs::path notices = user_library32().parent_path() / "THIRD-PARTY-NOTICES.txt";
  fs::remove(notices);
  const fs::path second_name = temp_.path() / "second-name";
  fs::create_hard_link(user_library32(), second_name);

  EXPECT_EQ(placing->install_user_camera_payload(library32_, kCameraLibraryFileName),
            CameraPathResult(user_library32()));
  EXPECT_FALSE(fs::exists(notices));
  EXPECT_EQ(fs::hard_link_count(user_library32()), 2u);
  EXPECT_EQ(placing->machine_camera_payload_path(library32_, kCameraLibraryFileName),
            CameraPathResult(machine_library32()));
  EXPECT_FALSE(fs::exists(program_files_ / "Tessarix"));
}

TEST_F(CameraCopies, FailedRenameLeavesNoTemporaryFile) {
  host_->set_process_id(4242);
  // A folder in the copy's place cannot be renamed over.
  fs::create_directories(machine_library32() / "inside");
  const CameraPathResult placed =
      components()->install_machine_camera_payload(library32_, kCameraLibraryFileName);
  ASSERT_FALSE(placed.has_value());
  EXPECT_FALSE(placed.error().empty());
  EXPECT_EQ(names_in(machine_library32().parent_path()),
            (std::set<std::string>{"TessarixCamera.dll"}));
  EXPECT_TRUE(fs::is_directory(machine_library32()));
}

// A write that fails half-way (the file-size limit of the child that writes) leaves the old file
// under the final name and no temporary file.
TEST_F(CameraCopies, FailedWriteLeavesNoFileUnderTheFinalName) {
  const Bytes large = patterned(256 * 1024, 7);
  const fs::path machine = machine_copy(large, kCameraLibraryFileName);
  const fs::path user = user_copy(large, kCameraLibraryFileName);
  put_bytes(machine, "short old copy");
  auto placing = components();
  const std::vector<int> codes = run_in_children(1, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 64 * 1024, .rlim_max = RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    const CameraPathResult machine_placed =
        placing->install_machine_camera_payload(large, kCameraLibraryFileName);
    if (machine_placed || machine_placed.error() != "File too large") return 11;
    const CameraPathResult user_placed =
        placing->install_user_camera_payload(large, kCameraLibraryFileName);
    if (user_placed || user_placed.error() != "File too large") return 12;
    return 0;
  });
  ASSERT_EQ(codes, std::vector<int>{0});
  EXPECT_EQ(contents_of(machine), "short old copy");
  EXPECT_FALSE(has_temporary_file(machine.parent_path()));
  EXPECT_FALSE(fs::exists(user));
  EXPECT_FALSE(has_temporary_file(user.parent_path()));

  // Without the limit the same placement goes through and replaces the old copy.
  EXPECT_EQ(placing->install_machine_camera_payload(large, kCameraLibraryFileName),
            CameraPathResult(machine));
  EXPECT_EQ(contents_of(machine), text_of(large));
}

TEST_F(CameraCopies, ProcessesPlacingTheSamePayloadEndWithOneRightFile) {
  const Bytes large = patterned(1024 * 1024, 3);
  const std::string digest = camera_payload_digest(large);
  auto placing = components();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::error_code ignored;
    fs::remove_all(program_files_, ignored);
    fs::remove_all(local_app_data_, ignored);
    const fs::path machine = machine_copy(large, kCameraLibraryFileName);
    const fs::path user = user_copy(large, kCameraLibraryFileName);
    // Every other round starts from a wrong copy, which all of them replace at once.
    if (round % 2 == 1) {
      put_bytes(machine, "wrong");
      put_bytes(user, "wrong");
    }

    const std::vector<int> codes = run_in_children(4, [&] {
      const CameraPathResult machine_placed =
          placing->install_machine_camera_payload(large, kCameraLibraryFileName);
      if (machine_placed != CameraPathResult(machine)) return 1;
      const CameraPathResult user_placed =
          placing->install_user_camera_payload(large, kCameraLibraryFileName);
      if (user_placed != CameraPathResult(user)) return 2;
      return 0;
    });

    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(camera_payload_digest(bytes_of(contents_of(machine))), digest);
    EXPECT_EQ(camera_payload_digest(bytes_of(contents_of(user))), digest);
    EXPECT_EQ(names_in(machine.parent_path()), (std::set<std::string>{"TessarixCamera.dll"}));
    EXPECT_EQ(names_in(user.parent_path()),
              (std::set<std::string>{"TessarixCamera.dll", "THIRD-PARTY-NOTICES.txt"}));
    EXPECT_EQ(contents_of(user.parent_path() / "THIRD-PARTY-NOTICES.txt"),
              std::string(third_party_notices_text()));
  }
}

// ---- registration ------------------------------------------------------------------------------

using CameraRegistration = WindowsComputerTest;

TEST_F(CameraRegistration, ThirtyTwoBitWindowsRegistersOnlyTheThirtyTwoBitLibrary) {
  host_->set_windows_build_number("19045");
  std::string library_at_run;
  host_->set_run_answer([&](const CameraHostRun& run) {
    library_at_run = contents_of(run.arguments.back());
    return 0u;
  });
  ASSERT_EQ(components()->register_camera_component(), RunOutcome{});
  EXPECT_EQ(host_->take_runs(),
            (std::vector<CameraHostRun>{{.program = regsvr32("System32").string(),
                                         .arguments = {"/s", machine_library32().string()},
                                         .waited = true}}));
  EXPECT_EQ(library_at_run, text_of(library32_));
  EXPECT_FALSE(fs::exists(machine_library64()));
}

TEST_F(CameraRegistration, SixtyFourBitWindowsRegistersBothThroughTheirOwnRegsvr32) {
  make_64_bit();
  host_->set_windows_build_number("19045");
  ASSERT_EQ(components()->register_camera_component(), RunOutcome{});
  EXPECT_NE(machine_library32().parent_path(), machine_library64().parent_path());
  EXPECT_EQ(host_->take_runs(),
            (std::vector<CameraHostRun>{{.program = regsvr32("SysWOW64").string(),
                                         .arguments = {"/s", machine_library32().string()},
                                         .waited = true},
                                        {.program = regsvr32("Sysnative").string(),
                                         .arguments = {"/s", machine_library64().string()},
                                         .waited = true}}));
  EXPECT_EQ(contents_of(machine_library64()), text_of(library64_));
}

TEST_F(CameraRegistration, WindowsElevenRunsTheVerifiedInstallerOnTheVerifiedMediaSource) {
  make_64_bit();
  host_->set_windows_build_number("22631");
  // Changed copies where the installer and the media source go: both are put right before the
  // installer runs.
  put_bytes(machine_installer(), changed_copy(installer_));
  put_bytes(machine_media_source(), changed_copy(media_source_));
  std::vector<std::string> installer_runs;
  host_->set_run_answer([&](const CameraHostRun& run) {
    if (fs::path(run.program).filename() == kCameraInstallerFileName) {
      installer_runs.push_back(contents_of(run.program));
      installer_runs.push_back(contents_of(run.arguments.back()));
    }
    return 0u;
  });
  ASSERT_EQ(components()->register_camera_component(), RunOutcome{});

  const std::vector<CameraHostRun> runs = host_->take_runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2],
            (CameraHostRun{.program = machine_installer().string(),
                           .arguments = {"install-machine", machine_media_source().string()},
                           .waited = true}));
  EXPECT_EQ(installer_runs,
            (std::vector<std::string>{text_of(installer_), text_of(media_source_)}));
}

TEST_F(CameraRegistration, WithoutTheWindowsFolderNothingRuns) {
  host_->set_environment_variable("SystemRoot", std::nullopt);
  auto components_here = components();
  const RunOutcome failed = failure("Windows directory unavailable");
  EXPECT_EQ(components_here->register_camera_component(), failed);
  EXPECT_EQ(components_here->unregister_camera_component(), failed);
  EXPECT_TRUE(host_->take_runs().empty());
  EXPECT_FALSE(fs::exists(program_files_));
}

TEST_F(CameraRegistration, ProgramFilesFailureEndsTheRunWithItsText) {
  host_->set_program_files(std::unexpected(std::string("Element not found.")));
  auto components_here = components();
  const RunOutcome failed = failure("Element not found.");
  EXPECT_EQ(components_here->register_camera_component(), failed);
  EXPECT_EQ(components_here->unregister_camera_component(), failed);
  EXPECT_TRUE(host_->take_runs().empty());
}

TEST_F(CameraRegistration, UnregisteringWhatWasNeverPlacedRunsNothing) {
  make_64_bit();
  host_->set_windows_build_number("22631");
  EXPECT_EQ(components()->unregister_camera_component(), RunOutcome{});
  EXPECT_TRUE(host_->take_runs().empty());
  EXPECT_FALSE(fs::exists(program_files_));
}

TEST_F(CameraRegistration, UnregisteringRemovesWhatIsThereAndKeepsTheFiles) {
  make_64_bit();
  host_->set_windows_build_number("22631");
  auto components_here = components();
  // Only the 32-bit library was ever placed, and it was changed since.
  put_bytes(machine_library32(), changed_copy(library32_));
  register_media_source(machine_media_source().string());
  std::string library_at_run;
  host_->set_run_answer([&](const CameraHostRun& run) {
    if (run.arguments.size() == 3) library_at_run = contents_of(run.arguments.back());
    return 0u;
  });

  EXPECT_EQ(components_here->unregister_camera_component(), RunOutcome{});
  EXPECT_EQ(host_->take_runs(),
            (std::vector<CameraHostRun>{{.program = regsvr32("SysWOW64").string(),
                                         .arguments = {"/s", "/u", machine_library32().string()},
                                         .waited = true},
                                        {.program = machine_installer().string(),
                                         .arguments = {"uninstall-machine"},
                                         .waited = true}}));
  EXPECT_EQ(library_at_run, text_of(library32_));
  EXPECT_EQ(contents_of(machine_library32()), text_of(library32_));
  EXPECT_EQ(contents_of(machine_installer()), text_of(installer_));
  EXPECT_FALSE(fs::exists(machine_library64()));
}

TEST_F(CameraRegistration, OlderWindowsUnregisterLeavesTheInstallerAlone) {
  host_->set_windows_build_number("19045");
  auto components_here = components();
  ASSERT_TRUE(components_here->install_machine_camera_payload(library32_, kCameraLibraryFileName));
  register_media_source(machine_media_source().string());
  EXPECT_EQ(components_here->unregister_camera_component(), RunOutcome{});
  EXPECT_EQ(host_->take_runs(),
            (std::vector<CameraHostRun>{{.program = regsvr32("System32").string(),
                                         .arguments = {"/s", "/u", machine_library32().string()},
                                         .waited = true}}));
  EXPECT_FALSE(fs::exists(machine_installer()));
}

struct RunFailureCase {
  const char* name;
  bool unregister = false;
  std::string_view failing_program;  // file name
  std::expected<std::uint32_t, std::string> answer;
  std::string_view text;
  std::size_t runs = 0;  // asked for in all, the failing one included
};

void PrintTo(const RunFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class CameraRunFailures : public WindowsComputerTest,
                          public ::testing::WithParamInterface<RunFailureCase> {};

TEST_P(CameraRunFailures, EndTheRunWithTheirText) {
  const RunFailureCase& c = GetParam();
  make_64_bit();
  host_->set_windows_build_number("22000");
  auto components_here = components();
  if (c.unregister) {
    ASSERT_TRUE(
        components_here->install_machine_camera_payload(library32_, kCameraLibraryFileName));
    ASSERT_TRUE(
        components_here->install_machine_camera_payload(library64_, kCameraLibraryFileName));
    register_media_source(machine_media_source().string());
  }
  host_->set_run_answer([&](const CameraHostRun& run) -> std::expected<std::uint32_t, std::string> {
    if (fs::path(run.program).filename() == c.failing_program) return c.answer;
    return 0u;
  });
  const auto outcome = c.unregister ? components_here->unregister_camera_component()
                                    : components_here->register_camera_component();
  EXPECT_EQ(outcome, failure(c.text));
  EXPECT_EQ(host_->take_runs().size(), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Camera, CameraRunFailures,
    testing::Values(
        RunFailureCase{"register_refused", false, "regsvr32.exe", 3u, kRegisterFailed, 1},
        RunFailureCase{"register_not_started", false, "regsvr32.exe",
                       std::unexpected(std::string("The file cannot be accessed by the system.")),
                       "The file cannot be accessed by the system.", 1},
        RunFailureCase{"setup_refused", false, kCameraInstallerFileName, 1u, kSetupFailed, 3},
        RunFailureCase{"setup_not_started", false, kCameraInstallerFileName,
                       std::unexpected(std::string("Access is denied.")), "Access is denied.", 3},
        RunFailureCase{"unregister_refused", true, "regsvr32.exe", 5u, kUnregisterFailed, 1},
        RunFailureCase{"unregister_not_started", true, "regsvr32.exe",
                       std::unexpected(std::string("Access is denied.")), "Access is denied.", 1},
        RunFailureCase{"removal_refused", true, kCameraInstallerFileName, 1u, kRemoveFailed, 3},
        RunFailureCase{"removal_not_started", true, kCameraInstallerFileName,
                       std::unexpected(std::string("The file cannot be accessed by the system.")),
                       "The file cannot be accessed by the system.", 3}),
    [](const testing::TestParamInfo<RunFailureCase>& case_info) {
      return std::string(case_info.param.name);
    });

// ---- this build, the settings page -----------------------------------------------------------

TEST_F(CameraRegistration, BuildCarryingNothingRegistersNothing) {
  make_64_bit();
  host_->set_windows_build_number("22631");
  CameraComponents empty(host_, carried_camera_components());
  const RunOutcome failed = failure(kNotCarried);
  EXPECT_EQ(empty.register_camera_component(), failed);
  EXPECT_EQ(empty.unregister_camera_component(), failed);
  EXPECT_TRUE(host_->take_runs().empty());
  EXPECT_FALSE(fs::exists(program_files_));
}

TEST(CameraComponentsOfThisBuild, AreNotBundledOnAComputerWithoutWindows) {
  CameraComponents components(platform::make_camera_host(), carried_camera_components());
  EXPECT_EQ(components.camera_component_status(),
            (records::CameraExtensionDiagnostics{.macos_major_version = std::nullopt,
                                                 .supported = true,
                                                 .bundled = false,
                                                 .available = false,
                                                 .status = "notBundled",
                                                 .message = std::string(kNotBundledMessage)}));
  EXPECT_FALSE(components.supports_system_virtual_camera());
  EXPECT_EQ(
      components.open_camera_privacy_settings(),
      failure("could not open camera settings: Windows programs cannot be run on this computer"));

  // Even carried files find no Program Files there, so nothing is placed or counted as bundled.
  const Bytes library = bytes_of("library");
  CarriedCameraComponents only_library;
  only_library.camera_library_32 = library;
  CameraComponents carrying(platform::make_camera_host(), only_library);
  EXPECT_EQ(carrying.camera_component_status().status, kNotBundled);
  EXPECT_FALSE(carrying.user_camera_dll_path().has_value());
}

TEST_F(CameraRegistration, PrivacySettingsOpenThroughExplorerWithoutWaiting) {
  host_->set_start_failure(std::nullopt);
  EXPECT_EQ(components()->open_camera_privacy_settings(), RunOutcome{});
  EXPECT_EQ(host_->take_runs(),
            (std::vector<CameraHostRun>{{.program = "explorer.exe",
                                         .arguments = {"ms-settings:privacy-webcam"},
                                         .waited = false}}));
  host_->set_start_failure("The file cannot be accessed by the system.");
  EXPECT_EQ(components()->open_camera_privacy_settings(),
            failure("could not open camera settings: The file cannot be accessed by the system."));
}

}  // namespace
}  // namespace camera_components_test
}  // namespace tessarix::camera
