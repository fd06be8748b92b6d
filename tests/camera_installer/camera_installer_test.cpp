// The installer's steps over the scripted host: the command line, the library checks (missing,
// not a file, outside the installer's folder however reached), the install's calls in order with
// the hashed copy made once, the DirectShow removal, each step's failure line, the uninstall's
// exit codes and the camera's property bytes.
#include "camera_installer/camera_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "camera_installer/scripted_installer_host.h"
#include "test_files.h"

namespace tessarix::camera_installer {
namespace camera_installer_test {
namespace {

namespace fs = std::filesystem;
using testing_support::contents_of;
using testing_support::names_in;
using testing_support::put_file;
using testing_support::TempFolder;

constexpr std::string_view kProgram = "TessarixCameraInstaller-x64.exe";
// SHA-256 of "abc".
constexpr std::string_view kAbcLibraryName =
    "TessarixMediaSource-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.dll";

constexpr std::string_view kServerKey =
    "Software\\Classes\\CLSID\\{828F6DAC-826C-4B0C-9077-A62870125687}\\InprocServer32";
const RegistryKey kMachineServer{RegistryRoot::local_machine, RegistryView::bits64,
                                 std::string(kServerKey)};
const RegistryKey kMachineMark{RegistryRoot::local_machine, RegistryView::bits64,
                               "Software\\Tessarix\\Camera"};
const RegistryKey kUserMark{RegistryRoot::current_user, RegistryView::bits64,
                            "Software\\Tessarix\\Camera"};

std::vector<std::string> command_line(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), std::string(kProgram));
  return arguments;
}

std::vector<std::string> calls_starting_with(const std::vector<std::string>& calls,
                                             std::string_view prefix) {
  std::vector<std::string> matching;
  std::ranges::copy_if(calls, std::back_inserter(matching),
                       [&](const std::string& call) { return call.starts_with(prefix); });
  return matching;
}

class CameraInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(own_);
    fs::create_directories(program_files_);
    fs::create_directories(elsewhere_);
  }

  fs::path library(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    put_file(file, bytes);
    return file;
  }

  InstallerOutcome run(std::vector<std::string> arguments) {
    return run_camera_installer(command_line(std::move(arguments)), host_, own_);
  }

  InstallerOutcome install_machine(const fs::path& file) {
    return run({"install-machine", file.string()});
  }

  fs::path installed(std::string_view name) const {
    return program_files_ / "Tessarix" / "Camera" / name;
  }

  TempFolder root_{"camera-installer"};
  fs::path own_ = root_.path() / "installer";
  fs::path program_files_ = root_.path() / "Program Files";
  fs::path elsewhere_ = root_.path() / "elsewhere";
  ScriptedInstallerHost host_{program_files_};
};

// ---- the command line

struct ArgumentCase {
  std::vector<std::string> arguments;  // after the program's name
  std::optional<InstallerCommand> command;
};

TEST(InstallerArguments, OnlyTheThreeExactFormsAreCommands) {
  const std::vector<ArgumentCase> cases = {
      {{"install", "media.dll"}, InstallerCommand{InstallerVerb::install, "media.dll"}},
      {{"install-machine", "C:\\x y\\m.dll"},
       InstallerCommand{InstallerVerb::install_machine, "C:\\x y\\m.dll"}},
      {{"uninstall-machine"}, InstallerCommand{InstallerVerb::uninstall_machine, ""}},
      {{}, std::nullopt},
      {{"install"}, std::nullopt},
      {{"install-machine"}, std::nullopt},
      {{"uninstall"}, std::nullopt},
      {{"Install", "media.dll"}, std::nullopt},
      {{"INSTALL-MACHINE", "media.dll"}, std::nullopt},
      {{"Uninstall-machine"}, std::nullopt},
      {{"install", "a.dll", "b.dll"}, std::nullopt},
      {{"install-machine", "a.dll", "b.dll"}, std::nullopt},
      {{"uninstall-machine", "a.dll"}, std::nullopt},
      {{"uninstall", "a.dll"}, std::nullopt},
      {{"/install", "a.dll"}, std::nullopt},
      {{"install ", "a.dll"}, std::nullopt},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(parse_installer_arguments(command_line(c.arguments)), c.command);
  }
  EXPECT_EQ(parse_installer_arguments(std::vector<std::string>{}), std::nullopt);
}

TEST_F(CameraInstallerTest, AnythingElseWritesTheUsageAndTouchesNothing) {
  const std::vector<std::vector<std::string>> wrong = {{},
                                                       {"uninstall"},
                                                       {"Install", "m.dll"},
                                                       {"install"},
                                                       {"install", "a.dll", "b.dll"},
                                                       {"uninstall-machine", "x"}};
  for (const std::vector<std::string>& arguments : wrong) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(run(arguments),
              (InstallerOutcome{2, "",
                                "Usage: TessarixCameraInstaller.exe install|install-machine "
                                "<media-source-dll>\n"}));
  }
  EXPECT_EQ(host_.take_calls(), std::vector<std::string>{});
}

// ---- finding the library

TEST_F(CameraInstallerTest, AMissingLibraryIsNamedByItsAbsolutePath) {
  const auto missing = run({"install-machine", "no-such-library.dll"});
  EXPECT_EQ(missing,
            (InstallerOutcome{3, "",
                              "Tessarix media source DLL was not found: " +
                                  (fs::current_path() / "no-such-library.dll").string() + "\n"}));
  const auto folder = run({"install", own_.string()});
  EXPECT_EQ(folder,
            (InstallerOutcome{3, "",
                              "Tessarix media source DLL was not found: " + own_.string() + "\n"}));
  EXPECT_EQ(host_.take_calls(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(program_files_ / "Tessarix"));
}

struct PlacementCase {
  std::string name;
  // Makes the files and answers the path to install and the installer's own folder.
  std::function<std::pair<fs::path, fs::path>(const fs::path& root, const fs::path& own)> arrange;
  bool accepted = false;
};

TEST_F(CameraInstallerTest, OnlyALibraryInsideTheInstallersOwnFolderIsInstalled) {
  const std::vector<PlacementCase> cases = {
      {"beside the installer",
       [&](const fs::path&, const fs::path& own) {
         return std::pair{library(own / "m.dll", "abc"), own};
       },
       true},
      {"in a folder below it",
       [&](const fs::path&, const fs::path& own) {
         return std::pair{library(own / "camera" / "m.dll", "abc"), own};
       },
       true},
      {"reached through .. that stays inside",
       [&](const fs::path&, const fs::path& own) {
         library(own / "m.dll", "abc");
         fs::create_directories(own / "sub");
         return std::pair{own / "sub" / ".." / "m.dll", own};
       },
       true},
      {"the own folder named with a trailing separator",
       [&](const fs::path&, const fs::path& own) {
         return std::pair{library(own / "m.dll", "abc"), fs::path(own.string() + "/")};
       },
       true},
      {"the own folder reached through a link",
       [&](const fs::path& root, const fs::path& own) {
         fs::create_directory_symlink(own, root / "installer-link");
         return std::pair{library(own / "m.dll", "abc"), root / "installer-link"};
       },
       true},
      {"a link inside pointing inside",
       [&](const fs::path&, const fs::path& own) {
         library(own / "real.dll", "abc");
         fs::create_symlink(own / "real.dll", own / "m.dll");
         return std::pair{own / "m.dll", own};
       },
       true},
      {"in another folder",
       [&](const fs::path& root, const fs::path& own) {
         return std::pair{library(root / "elsewhere" / "m.dll", "abc"), own};
       },
       false},
      {"reached through .. out of the folder",
       [&](const fs::path& root, const fs::path& own) {
         library(root / "elsewhere" / "m.dll", "abc");
         return std::pair{own / ".." / "elsewhere" / "m.dll", own};
       },
       false},
      {"a link inside pointing outside",
       [&](const fs::path& root, const fs::path& own) {
         library(root / "elsewhere" / "m.dll", "abc");
         fs::create_symlink(root / "elsewhere" / "m.dll", own / "m.dll");
         return std::pair{own / "m.dll", own};
       },
       false},
      {"a folder inside linked to one outside",
       [&](const fs::path& root, const fs::path& own) {
         library(root / "elsewhere" / "m.dll", "abc");
         fs::create_directory_symlink(root / "elsewhere", own / "camera");
         return std::pair{own / "camera" / "m.dll", own};
       },
       false},
      {"a sibling folder whose name starts with the own folder's",
       [&](const fs::path&, const fs::path& own) {
         return std::pair{library(fs::path(own.string() + "2") / "m.dll", "abc"), own};
       },
       false},
      {"the installer's parent folder",
       [&](const fs::path& root, const fs::path& own) {
         return std::pair{library(root / "m.dll", "abc"), own};
       },
       false},
      {"an unknown own folder",
       [&](const fs::path&, const fs::path& own) {
         return std::pair{library(own / "m.dll", "abc"), fs::path()};
       },
       false},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root("camera-installer-placement");
    const fs::path own = root.path() / "installer";
    const fs::path program_files = root.path() / "Program Files";
    fs::create_directories(own);
    ScriptedInstallerHost host(program_files);
    const auto [file, own_folder] = c.arrange(root.path(), own);

    const auto outcome =
        run_camera_installer(command_line({"install-machine", file.string()}), host, own_folder);

    if (c.accepted) {
      EXPECT_EQ(outcome.exit_code, 0) << outcome.standard_error;
      EXPECT_EQ(contents_of(program_files / "Tessarix" / "Camera" / kAbcLibraryName), "abc");
      continue;
    }
    EXPECT_EQ(outcome,
              (InstallerOutcome{
                  3, "", "Tessarix media source DLL was not found: " + file.string() + "\n"}));
    EXPECT_EQ(host.take_calls(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(program_files));
  }
}

// ---- the install

TEST_F(CameraInstallerTest, InstallMachineCopiesRegistersPublishesCleansAndMarks) {
  const fs::path file = library(own_ / "TessarixMediaSource.dll", "abc");

  const auto outcome = install_machine(file);

  EXPECT_EQ(
      outcome,
      (InstallerOutcome{0, "Tessarix Camera installed and registered with Windows Camera.\n", ""}));
  const std::string copy = installed(kAbcLibraryName).string();
  EXPECT_EQ(contents_of(copy), "abc");
  EXPECT_EQ(names_in(installed("")), std::set<std::string>{std::string(kAbcLibraryName)});
  const std::string server =
      "HKLM/64 Software\\Classes\\CLSID\\{828F6DAC-826C-4B0C-9077-A62870125687}\\InprocServer32";
  const std::string set = "{6AC1FBF7-45F7-4E06-BDA7-F817EBFA04D1}";
  const std::string instance =
      "Software\\Classes\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}"
      "\\Instance\\";
  EXPECT_EQ(host_.take_calls(),
            (std::vector<std::string>{
                "program_files_folder",
                "write_string " + server + " : (default) = " + copy,
                "write_string " + server + " : ThreadingModel = Both",
                "create_virtual_camera software_camera_source system all_users \"Tessarix Camera\" "
                "{828F6DAC-826C-4B0C-9077-A62870125687} []",
                "camera.add_property " + set + " 4 string 78",
                "camera.add_property " + set + " 5 string 32",
                "camera.add_property " + set + " 6 int32 4",
                "camera.add_property " + set + " 7 int32 4",
                "camera.start",
                "camera.shutdown",
                "camera.release",
                "has_key HKCU/32 Software\\Classes",
                "has_key HKCU/64 Software\\Classes",
                "has_key HKLM/32 Software\\Classes",
                "has_key HKLM/64 Software\\Classes",
                "delete_tree HKLM/64 Software\\Classes\\CLSID\\"
                "{C3A62A10-9F41-4ED2-B45A-A2082D867439}",
                "delete_tree HKLM/64 " + instance + "Tessarix Camera",
                "delete_tree HKLM/64 " + instance + "{C3A62A10-9F41-4ED2-B45A-A2082D867439}",
                "read_string " + server + " : (default)",
                "write_string HKLM/64 Software\\Tessarix\\Camera : ReadySource = " + copy,
            }));
  EXPECT_EQ(host_.string_value(kMachineServer, kDefaultValue), copy);
  EXPECT_EQ(host_.string_value(kMachineServer, "ThreadingModel"), "Both");
  EXPECT_EQ(host_.string_value(kMachineMark, "ReadySource"), copy);
  EXPECT_FALSE(host_.key_exists(kUserMark));
  EXPECT_EQ(host_.registered_cameras(),
            std::vector<VirtualCameraSpec>{camera_spec(CameraAccess::all_users)});
  EXPECT_EQ(host_.take_properties(), camera_device_properties(CameraAccess::all_users));
}

TEST_F(CameraInstallerTest, TheCurrentUsersInstallMarksUnderTheUserAndRegistersForTheMachine) {
  const fs::path file = library(own_ / "m.dll", "abc");

  ASSERT_EQ(run({"install", file.string()}).exit_code, 0);

  const std::string copy = installed(kAbcLibraryName).string();
  EXPECT_EQ(host_.string_value(kMachineServer, kDefaultValue), copy);
  EXPECT_EQ(host_.string_value(kUserMark, "ReadySource"), copy);
  EXPECT_FALSE(host_.key_exists(kMachineMark));
  EXPECT_EQ(host_.registered_cameras(),
            std::vector<VirtualCameraSpec>{camera_spec(CameraAccess::current_user)});
  const auto properties = host_.take_properties();
  ASSERT_EQ(properties.size(), 4u);
  EXPECT_EQ(properties[3].id, 7u);
  EXPECT_EQ(properties[3].bytes, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  const auto calls = host_.take_calls();
  EXPECT_EQ(
      calls_starting_with(calls, "create_virtual_camera"),
      std::vector<std::string>{"create_virtual_camera software_camera_source system current_user "
                               "\"Tessarix Camera\" {828F6DAC-826C-4B0C-9077-A62870125687} []"});
  EXPECT_EQ(calls.back(),
            "write_string HKCU/64 Software\\Tessarix\\Camera : ReadySource = " + copy);
}

TEST_F(CameraInstallerTest, ASecondInstallKeepsTheCopyAndWritesTheRegistrationAgain) {
  const fs::path file = library(own_ / "m.dll", "abc");
  ASSERT_EQ(install_machine(file).exit_code, 0);
  // A file of the hashed name is never written again, so this stands in for one that the camera
  // service may have loaded.
  put_file(installed(kAbcLibraryName), "kept");
  host_.take_calls();

  ASSERT_EQ(install_machine(file).exit_code, 0);

  EXPECT_EQ(contents_of(installed(kAbcLibraryName)), "kept");
  EXPECT_EQ(names_in(installed("")), std::set<std::string>{std::string(kAbcLibraryName)});
  const auto calls = host_.take_calls();
  const std::string copy = installed(kAbcLibraryName).string();
  EXPECT_EQ(calls_starting_with(calls, "write_string"),
            (std::vector<std::string>{
                "write_string HKLM/64 " + std::string(kServerKey) + " : (default) = " + copy,
                "write_string HKLM/64 " + std::string(kServerKey) + " : ThreadingModel = Both",
                "write_string HKLM/64 Software\\Tessarix\\Camera : ReadySource = " + copy}));
  EXPECT_EQ(calls_starting_with(calls, "camera.start").size(), 1u);
}

TEST_F(CameraInstallerTest, ADifferentLibraryGetsItsOwnNameAndTheOlderCopyStays) {
  ASSERT_EQ(install_machine(library(own_ / "m.dll", "abc")).exit_code, 0);
  ASSERT_EQ(install_machine(library(own_ / "m.dll", "abd")).exit_code, 0);

  const std::string newer = installed_library_name("abd");
  EXPECT_NE(newer, kAbcLibraryName);
  EXPECT_TRUE(newer.starts_with("TessarixMediaSource-"));
  EXPECT_EQ(names_in(installed("")), (std::set<std::string>{std::string(kAbcLibraryName), newer}));
  EXPECT_EQ(contents_of(installed(kAbcLibraryName)), "abc");
  EXPECT_EQ(contents_of(installed(newer)), "abd");
  EXPECT_EQ(host_.string_value(kMachineServer, kDefaultValue), installed(newer).string());
  EXPECT_EQ(host_.string_value(kMachineMark, "ReadySource"), installed(newer).string());
}

TEST(InstalledLibraryName, IsTheLowerCaseSha256OfTheBytes) {
  EXPECT_EQ(installed_library_name("abc"), kAbcLibraryName);
  EXPECT_EQ(installed_library_name(std::string(1000, '\0')),
            "TessarixMediaSource-541b3e9daa09b20bf85fa273e5cbd3e80185aa4ec298e765db87742b70138a53"
            ".dll");
}

TEST_F(CameraInstallerTest, TheDirectShowCameraIsRemovedFromEveryPlaceInOrder) {
  const std::string ds = "CLSID\\{C3A62A10-9F41-4ED2-B45A-A2082D867439}";
  const std::string instance = "CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\";
  const auto key = [](RegistryRoot root, RegistryView view, const std::string& below) {
    return RegistryKey{root, view, "Software\\Classes\\" + below};
  };
  using enum RegistryRoot;
  using enum RegistryView;
  host_.put_string(key(current_user, bits32, ds + "\\InprocServer32"), kDefaultValue, "old.ax");
  host_.put_key(key(current_user, bits64, "CLSID"));
  host_.put_string(key(local_machine, bits32, instance + "Tessarix Camera"), "FriendlyName",
                   "Tessarix Camera");
  host_.put_key(key(local_machine, bits64, instance + "{C3A62A10-9F41-4ED2-B45A-A2082D867439}"));
  host_.put_key(key(local_machine, bits64, instance + "Another Camera"));
  host_.put_key(key(local_machine, bits64, ds + "-other"));

  ASSERT_EQ(install_machine(library(own_ / "m.dll", "abc")).exit_code, 0);

  std::vector<std::string> expected;
  for (const std::string scope : {"HKCU/32", "HKCU/64", "HKLM/32", "HKLM/64"}) {
    expected.push_back("delete_tree " + scope + " Software\\Classes\\" + ds);
    expected.push_back("delete_tree " + scope + " Software\\Classes\\" + instance +
                       "Tessarix Camera");
    expected.push_back("delete_tree " + scope + " Software\\Classes\\" + instance +
                       "{C3A62A10-9F41-4ED2-B45A-A2082D867439}");
  }
  EXPECT_EQ(calls_starting_with(host_.take_calls(), "delete_tree"), expected);
  EXPECT_FALSE(host_.key_exists(key(current_user, bits32, ds)));
  EXPECT_FALSE(host_.key_exists(key(current_user, bits32, ds + "\\InprocServer32")));
  EXPECT_FALSE(host_.key_exists(key(local_machine, bits32, instance + "Tessarix Camera")));
  EXPECT_FALSE(host_.key_exists(
      key(local_machine, bits64, instance + "{C3A62A10-9F41-4ED2-B45A-A2082D867439}")));
  EXPECT_TRUE(host_.key_exists(key(local_machine, bits64, instance + "Another Camera")));
  EXPECT_TRUE(host_.key_exists(key(local_machine, bits64, ds + "-other")));
}

TEST_F(CameraInstallerTest, AUsersClassesKeyThatIsAbsentIsPassedOver) {
  ASSERT_EQ(install_machine(library(own_ / "m.dll", "abc")).exit_code, 0);
  const auto calls = host_.take_calls();
  EXPECT_EQ(calls_starting_with(calls, "delete_tree HKCU"), std::vector<std::string>{});
  EXPECT_EQ(calls_starting_with(calls, "delete_tree HKLM/32"), std::vector<std::string>{});
  EXPECT_EQ(calls_starting_with(calls, "delete_tree HKLM/64").size(), 3u);
}

// ---- failures

struct FailureCase {
  std::string call;  // the prefix of the call line that fails
  FailureCode code;
  std::string line;  // after "Tessarix Camera installation failed ("
};

TEST_F(CameraInstallerTest, AFailingStepEndsTheInstallWithItsCodeAndMessage) {
  const std::string server = "HKLM/64 " + std::string(kServerKey);
  const FailureCode unexplained = from_windows_error(1234);
  const FailureCode element_not_found = from_windows_error(1168);
  const std::vector<FailureCase> cases = {
      {"program_files_folder", kAccessDenied, "0x80070005): Access is denied."},
      {"write_string " + server + " : (default)", kAccessDenied, "0x80070005): Access is denied."},
      {"write_string " + server + " : ThreadingModel", unexplained, "0x800704d2): Unknown error"},
      {"create_virtual_camera", element_not_found, "0x80070490): Element not found."},
      {"camera.add_property {6AC1FBF7-45F7-4E06-BDA7-F817EBFA04D1} 4", kInvalidParameter,
       "0x80070057): The parameter is incorrect."},
      {"camera.add_property {6AC1FBF7-45F7-4E06-BDA7-F817EBFA04D1} 7", kInvalidParameter,
       "0x80070057): The parameter is incorrect."},
      {"camera.start", FailureCode{0xC00D36B2}, "0xc00d36b2): Unknown error"},
      {"camera.shutdown", kGeneralFailure,
       "0x8007001f): A device attached to the system is not functioning."},
      {"has_key HKCU/32 Software\\Classes", kAccessDenied, "0x80070005): Access is denied."},
      {"has_key HKLM/64 Software\\Classes", kAccessDenied, "0x80070005): Access is denied."},
      {"delete_tree HKCU/64 Software\\Classes\\CLSID\\{C3A62A10", kAccessDenied,
       "0x80070005): Access is denied."},
      {"delete_tree HKLM/32 Software\\Classes\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}"
       "\\Instance\\{C3A62A10",
       kAccessDenied, "0x80070005): Access is denied."},
      {"read_string " + server, kFileNotFound,
       "0x80070002): The system cannot find the file specified."},
      {"write_string HKLM/64 Software\\Tessarix\\Camera : ReadySource", kDiskFull,
       "0x80070070): There is not enough space on the disk."},
  };
  const fs::path file = library(own_ / "m.dll", "abc");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.call);
    TempFolder program_files("camera-installer-failure");
    ScriptedInstallerHost host(program_files.path());
    host.set_message(element_not_found, "Element not found.\r\n");
    // Every user and view has a Classes key, so that each removal is reached.
    for (const auto root : {RegistryRoot::current_user, RegistryRoot::local_machine}) {
      for (const auto view : {RegistryView::bits32, RegistryView::bits64}) {
        host.put_key({root, view, "Software\\Classes"});
      }
    }
    host.fail_calls(c.call, c.code);

    const auto outcome =
        run_camera_installer(command_line({"install-machine", file.string()}), host, own_);

    EXPECT_EQ(outcome,
              (InstallerOutcome{1, "", "Tessarix Camera installation failed (" + c.line + "\n"}));
    const auto calls = host.take_calls();
    ASSERT_FALSE(calls.empty());
    // The failing call is the last step taken: nothing after it, and no mark.
    const auto failing = std::ranges::find_if(
        calls, [&](const std::string& call) { return call.starts_with(c.call); });
    ASSERT_NE(failing, calls.end());
    const std::vector<std::string> after(std::next(failing), calls.end());
    for (const std::string& call : after) {
      EXPECT_TRUE(call == "camera.release" || call.starts_with("message_for")) << call;
    }
    EXPECT_FALSE(host.key_exists(kMachineMark));
  }
}

TEST_F(CameraInstallerTest, AnEmptyLibraryIsAnInvalidParameter) {
  const fs::path file = library(own_ / "empty.dll", "");
  EXPECT_EQ(install_machine(file),
            (InstallerOutcome{1, "",
                              "Tessarix Camera installation failed (0x80070057): The parameter is "
                              "incorrect.\n"}));
  EXPECT_EQ(host_.take_calls(), std::vector<std::string>{"message_for 0x80070057"});
}

TEST_F(CameraInstallerTest, ALibraryOfFourGibibytesIsAnInvalidParameterWithoutBeingRead) {
  const fs::path file = own_ / "huge.dll";
  put_file(file, "");
  std::error_code error;
  // Sparse: no block is written, and the size check comes before any read.
  fs::resize_file(file, std::uintmax_t{4} << 30, error);
  if (error) GTEST_SKIP() << "no sparse files here: " << error.message();

  EXPECT_EQ(install_machine(file).standard_error,
            "Tessarix Camera installation failed (0x80070057): The parameter is incorrect.\n");
}

TEST_F(CameraInstallerTest, AFolderThatCannotBeMadeIsAFileSystemFailure) {
  put_file(program_files_ / "Tessarix", "a file where the folder belongs");
  const auto outcome = install_machine(library(own_ / "m.dll", "abc"));
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.standard_error,
            "Tessarix Camera installation failed (0x8007001f): A device attached to the system "
            "is not functioning.\n");
  EXPECT_EQ(calls_starting_with(host_.take_calls(), "write_string"), std::vector<std::string>{});
}

TEST(InstallationFailedLine, TrimsTheSystemsLineBreaksAndNamesUnknownCodes) {
  EXPECT_EQ(installation_failed_line(kAccessDenied, "Access is denied.\r\n"),
            "Tessarix Camera installation failed (0x80070005): Access is denied.\n");
  EXPECT_EQ(installation_failed_line(FailureCode{0x8000FFFF}, std::nullopt),
            "Tessarix Camera installation failed (0x8000ffff): Unknown error\n");
  EXPECT_EQ(installation_failed_line(FailureCode{0x8000FFFF}, "\r\n"),
            "Tessarix Camera installation failed (0x8000ffff): Unknown error\n");
}

TEST(FailureCodes, WindowsAndPosixErrorsBecomeWin32Results) {
  EXPECT_EQ(from_windows_error(2), FailureCode{0x80070002});
  EXPECT_EQ(from_windows_error(0x12345), FailureCode{0x80072345});
  EXPECT_EQ(from_windows_error(0), FailureCode{0});
  EXPECT_EQ(from_windows_error(0x80004005), FailureCode{0x80004005});
  const std::vector<std::pair<int, std::uint32_t>> posix = {
      {ENOENT, 0x80070002}, {EACCES, 0x80070005}, {EPERM, 0x80070005},
      {ENOSPC, 0x80070070}, {EIO, 0x8007001F},    {ENOTDIR, 0x8007001F},
  };
  for (const auto& [number, code] : posix) {
    SCOPED_TRACE(number);
    EXPECT_EQ(from_io_error(std::error_code(number, std::generic_category())), FailureCode{code});
    EXPECT_EQ(from_io_error(std::error_code(number, std::system_category())), FailureCode{code});
  }
}

// ---- the uninstall

TEST_F(CameraInstallerTest, UninstallRemovesTheCameraTheRegistrationAndTheMachinesMark) {
  ASSERT_EQ(install_machine(library(own_ / "m.dll", "abc")).exit_code, 0);
  host_.put_string(kUserMark, "ReadySource", "kept");
  host_.take_calls();

  EXPECT_EQ(run({"uninstall-machine"}), (InstallerOutcome{0, "", ""}));

  EXPECT_EQ(host_.take_calls(),
            (std::vector<std::string>{
                "create_virtual_camera software_camera_source system all_users \"Tessarix Camera\" "
                "{828F6DAC-826C-4B0C-9077-A62870125687} []",
                "camera.remove",
                "camera.release",
                "has_key HKLM/64 Software\\Classes",
                "delete_tree HKLM/64 Software\\Classes\\CLSID\\"
                "{828F6DAC-826C-4B0C-9077-A62870125687}",
                "delete_value HKLM/64 Software\\Tessarix\\Camera : ReadySource",
            }));
  EXPECT_EQ(host_.registered_cameras(), std::vector<VirtualCameraSpec>{});
  EXPECT_FALSE(host_.key_exists(kMachineServer));
  EXPECT_FALSE(
      host_.key_exists({RegistryRoot::local_machine, RegistryView::bits64,
                        "Software\\Classes\\CLSID\\{828F6DAC-826C-4B0C-9077-A62870125687}"}));
  EXPECT_EQ(host_.string_value(kMachineMark, "ReadySource"), std::nullopt);
  EXPECT_EQ(host_.string_value(kUserMark, "ReadySource"), "kept");
  EXPECT_EQ(contents_of(installed(kAbcLibraryName)), "abc");
}

struct UninstallCase {
  std::string name;
  std::function<void(ScriptedInstallerHost&)> arrange;
  int exit_code = 0;
  bool registry_reached = true;
};

TEST(CameraUninstall, ExitsByWhetherTheRegistrationIsGone) {
  const RegistryKey classes{RegistryRoot::local_machine, RegistryView::bits64, "Software\\Classes"};
  const RegistryKey registration{
      RegistryRoot::local_machine, RegistryView::bits64,
      "Software\\Classes\\CLSID\\{828F6DAC-826C-4B0C-9077-A62870125687}\\InprocServer32"};
  const std::vector<UninstallCase> cases = {
      {"registration present",
       [&](ScriptedInstallerHost& host) { host.put_string(registration, "", "m.dll"); }, 0},
      {"registration absent", [&](ScriptedInstallerHost& host) { host.put_key(classes); }, 0},
      {"no Classes key at all", [](ScriptedInstallerHost&) {}, 1},
      {"Classes cannot be opened",
       [&](ScriptedInstallerHost& host) {
         host.put_string(registration, "", "m.dll");
         host.fail_calls("has_key", kAccessDenied);
       },
       1},
      {"the registration cannot be deleted",
       [&](ScriptedInstallerHost& host) {
         host.put_string(registration, "", "m.dll");
         host.fail_calls("delete_tree", kAccessDenied);
       },
       1},
      {"the mark cannot be deleted",
       [&](ScriptedInstallerHost& host) {
         host.put_string(registration, "", "m.dll");
         host.fail_calls("delete_value", kAccessDenied);
       },
       0},
      {"the camera object cannot be made",
       [&](ScriptedInstallerHost& host) {
         host.put_string(registration, "", "m.dll");
         host.fail_calls("create_virtual_camera", kAccessDenied);
       },
       1, false},
      {"the camera cannot be removed",
       [&](ScriptedInstallerHost& host) {
         host.put_string(registration, "", "m.dll");
         host.fail_calls("camera.remove", kGeneralFailure);
       },
       1, false},
  };
  for (const UninstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder program_files("camera-uninstall");
    ScriptedInstallerHost host(program_files.path());
    c.arrange(host);

    EXPECT_EQ(uninstall_camera(host), (InstallerOutcome{c.exit_code, "", ""}));

    const auto calls = host.take_calls();
    EXPECT_EQ(calls_starting_with(calls, "has_key").size(), c.registry_reached ? 1u : 0u);
    EXPECT_EQ(calls_starting_with(calls, "message_for"), std::vector<std::string>{});
  }
}

TEST(CameraUninstall, TriesTheMarkEvenWhenTheRegistrationStays) {
  TempFolder program_files("camera-uninstall");
  ScriptedInstallerHost host(program_files.path());
  host.put_string(kMachineServer, "", "m.dll");
  host.put_string(kMachineMark, "ReadySource", "m.dll");
  host.fail_calls("delete_tree", kAccessDenied);

  EXPECT_EQ(uninstall_camera(host).exit_code, 1);
  EXPECT_EQ(host.string_value(kMachineMark, "ReadySource"), std::nullopt);
  EXPECT_EQ(host.string_value(kMachineServer, ""), "m.dll");
}

// ---- the camera's properties

std::vector<std::uint8_t> utf16_with_zero(std::string_view ascii) {
  std::vector<std::uint8_t> bytes;
  for (const char c : ascii) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

TEST(CameraDeviceProperties, AreTheSourceTheNameAndTheTwoNumbersInOrder) {
  const std::string set = "{6AC1FBF7-45F7-4E06-BDA7-F817EBFA04D1}";
  for (const auto& [access, access_byte] :
       {std::pair{CameraAccess::all_users, std::uint8_t{1}},
        std::pair{CameraAccess::current_user, std::uint8_t{0}}}) {
    const auto properties = camera_device_properties(access);
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_EQ(properties[0],
              (DeviceProperty{set, 4, DevicePropertyType::string,
                              utf16_with_zero("{828F6DAC-826C-4B0C-9077-A62870125687}")}));
    EXPECT_EQ(properties[1], (DeviceProperty{set, 5, DevicePropertyType::string,
                                             utf16_with_zero("Tessarix Camera")}));
    EXPECT_EQ(properties[2], (DeviceProperty{set, 6, DevicePropertyType::int32, {1, 0, 0, 0}}));
    EXPECT_EQ(properties[3],
              (DeviceProperty{set, 7, DevicePropertyType::int32, {access_byte, 0, 0, 0}}));
    EXPECT_EQ(properties[0].bytes.size(), 78u);
    EXPECT_EQ(properties[1].bytes.size(), 32u);
  }
}

TEST(CameraSpec, IsASystemSoftwareSourceWithoutCategories) {
  EXPECT_EQ(camera_spec(CameraAccess::current_user),
            (VirtualCameraSpec{CameraKind::software_camera_source,
                               CameraLifetime::system,
                               CameraAccess::current_user,
                               "Tessarix Camera",
                               "{828F6DAC-826C-4B0C-9077-A62870125687}",
                               {}}));
}

}  // namespace
}  // namespace camera_installer_test
}  // namespace tessarix::camera_installer
