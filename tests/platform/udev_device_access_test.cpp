// The Linux device access in a rules folder of its own, with udevadm answered by the scripted
// runner: the rule files it writes, the udevadm calls that apply them, each failure's kind and
// words, the nodes it checks, and the refusal without root.
#include "platform/linux/udev_device_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/standin/scripted_process_runner.h"
#include "test_files.h"

namespace tessarix::platform {
namespace {

using tessarix::testing_support::TempFolder;
namespace files = tessarix::testing_support;

constexpr auto kController = AccessRuleKind::virtual_controller;
constexpr auto kAccessory = AccessRuleKind::android_accessory;

ProcessRunResult exited(int code) {
  return ProcessOutcome{.exit_code = code, .standard_output = {}};
}

struct Rig {
  TempFolder folder{"udev-access"};
  std::shared_ptr<ScriptedProcessRunner> runner = std::make_shared<ScriptedProcessRunner>();
  std::string rules = (folder.path() / "rules.d").string();
  UdevDeviceAccess access{
      UdevDeviceAccessPaths{.rules_folder = rules,
                            .controller_node = (folder.path() / "uinput").string(),
                            .usb_device_folder = (folder.path() / "usb").string()},
      runner};

  std::vector<std::vector<std::string>> udevadm_calls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& run : runner->take()) {
      EXPECT_EQ(run.process.program, "udevadm");
      calls.push_back(run.process.arguments);
    }
    return calls;
  }
};

bool running_as_root() {
  return ::geteuid() == 0;
}

TEST(UdevDeviceAccess, WritesTheRuleAndHasUdevApplyIt) {
  if (!running_as_root()) GTEST_SKIP() << "writing rules needs root";
  struct RuleCase {
    AccessRuleKind kind;
    const char* file;
    const char* rule_match;
    std::vector<std::string> trigger;
  };
  for (const auto& one : {RuleCase{kController,
                                   "70-tessarix-uinput.rules",
                                   "KERNEL==\"uinput\"",
                                   {"trigger", "--action=change", "--subsystem-match=misc",
                                    "--sysname-match=uinput"}},
                          RuleCase{kAccessory,
                                   "70-tessarix-android-accessory.rules",
                                   "ATTR{idVendor}==\"18d1\", ATTR{idProduct}==\"2d0[0145]\"",
                                   {"trigger", "--action=change", "--subsystem-match=usb",
                                    "--attr-match=idVendor=18d1"}}}) {
    Rig rig;
    rig.runner->answer("udevadm", exited(0));
    const files::ScopedUmask strict(0077);
    EXPECT_FALSE(rig.access.has_access_rule(one.kind));
    ASSERT_TRUE(rig.access.install_access_rule(one.kind).has_value()) << one.file;
    const auto file = std::filesystem::path(rig.rules) / one.file;
    const std::string text = files::contents_of(file);
    EXPECT_NE(text.find(one.rule_match), std::string::npos) << text;
    EXPECT_NE(text.find("TAG+=\"uaccess\""), std::string::npos) << text;
    EXPECT_EQ(text.find("GROUP="), std::string::npos) << "no group is widened: " << text;
    EXPECT_EQ(files::permission_bits(file), 0644u) << "readable by udev whatever the umask";
    EXPECT_EQ(files::names_in(rig.rules), std::set<std::string>{one.file}) << "nothing left";
    EXPECT_TRUE(rig.access.has_access_rule(one.kind));
    EXPECT_EQ(rig.udevadm_calls(),
              (std::vector<std::vector<std::string>>{{"control", "--reload"}, one.trigger}));

    // In place already: left as it is, applied again.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_TRUE(rig.access.install_access_rule(one.kind).has_value());
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(rig.udevadm_calls().size(), 2u);

    // A file of ours that differs is not the rule.
    files::put_file(file, "# edited\n");
    EXPECT_FALSE(rig.access.has_access_rule(one.kind));
  }
}

// An interrupted write of our rule leaves a temporary file beside it; the next write takes it away
// and leaves every other file of the folder.
TEST(UdevDeviceAccess, AWriteTakesAwayWhatAnInterruptedOneOfOursLeft) {
  if (!running_as_root()) GTEST_SKIP() << "writing rules needs root";
  Rig rig;
  rig.runner->answer("udevadm", exited(0));
  const std::string uuid = ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  std::filesystem::create_directories(rig.rules);
  const auto leftover = std::filesystem::path(rig.rules) / ("70-tessarix-uinput" + uuid);
  const auto foreign = std::filesystem::path(rig.rules) / ("60-other" + uuid);
  files::put_file(leftover, "half a rule");
  files::put_file(foreign, "someone else's");
  ASSERT_TRUE(rig.access.install_access_rule(kController).has_value());
  EXPECT_EQ(files::names_in(rig.rules),
            (std::set<std::string>{"60-other" + uuid, "70-tessarix-uinput.rules"}));
}

TEST(UdevDeviceAccess, SaysWhichStepFailed) {
  if (!running_as_root()) GTEST_SKIP() << "writing rules needs root";
  struct FailureCase {
    const char* what;
    std::optional<ProcessRunResult> udevadm;  // none: no such program
    bool folder_blocked;
    AccessRuleError error;
  };
  const std::vector<FailureCase> cases = {
      {"udevadm missing",
       std::nullopt,
       false,
       {AccessRuleFailure::not_finished, "udevadm control --reload: No such file or directory"}},
      {"udevadm refusing",
       exited(1),
       false,
       {AccessRuleFailure::not_finished, "udevadm control --reload exited with 1"}},
      {"udevadm killed",
       ProcessOutcome{.exit_code = std::nullopt, .standard_output = {}},
       false,
       {AccessRuleFailure::not_finished, "udevadm control --reload was killed"}},
      {"no rules folder can be made", exited(0), true, {AccessRuleFailure::not_started, ""}},
  };
  for (const auto& one : cases) {
    Rig rig;
    if (one.udevadm) rig.runner->answer("udevadm", *one.udevadm);
    if (one.folder_blocked) files::put_file(rig.rules, "a file where the folder goes");
    const auto installed = rig.access.install_access_rule(kController);
    ASSERT_FALSE(installed.has_value()) << one.what;
    EXPECT_EQ(installed.error().failure, one.error.failure) << one.what;
    if (one.folder_blocked) {
      EXPECT_TRUE(installed.error().reason.starts_with("cannot create " + rig.rules))
          << installed.error().reason;
      EXPECT_TRUE(rig.udevadm_calls().empty()) << one.what;
    } else {
      EXPECT_EQ(installed.error().reason, one.error.reason) << one.what;
    }
  }
}

TEST(UdevDeviceAccess, ChecksTheNodesOfTheControllerAndOfUsbDevices) {
  Rig rig;
  EXPECT_EQ(rig.access.node_path({.kind = kAccessory, .bus_number = 1, .address = 14}),
            (rig.folder.path() / "usb" / "001" / "014").string());
  const DeviceNode controller{.kind = kController};
  EXPECT_FALSE(rig.access.is_writable(controller)) << "no node";
  files::put_file(rig.folder.path() / "uinput", "");
  EXPECT_TRUE(rig.access.is_writable(controller));
  EXPECT_EQ(rig.access.is_administrator(), running_as_root());
}

// A process without root is refused before anything is written or run.
TEST(UdevDeviceAccess, WithoutRootNothingIsWritten) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to become another user";
  Rig rig;
  rig.runner->answer("udevadm", exited(0));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresuid(65534, 65534, 65534) != 0) ::_exit(90);
    const auto installed = rig.access.install_access_rule(kController);
    const bool refused = !installed &&
                         installed.error().failure == AccessRuleFailure::not_started &&
                         installed.error().reason.starts_with("administrator rights are needed");
    ::_exit(refused && !rig.access.is_administrator() ? 0 : 91);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(rig.rules));
}

}  // namespace
}  // namespace tessarix::platform
