// The installer host's stand-in: its registry behaves as Windows' does where the installer relies
// on it (parents made, case ignored, trees deleted whole and nothing beside them, views and roots
// apart), scripted failures change nothing, the computer without Windows refuses everything, and
// the record stays bounded.
#include "camera_installer/scripted_installer_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/recent_records.h"

namespace tessarix::camera_installer {
namespace scripted_installer_host_test {
namespace {

RegistryKey machine(std::string path) {
  return {RegistryRoot::local_machine, RegistryView::bits64, std::move(path)};
}

TEST(ScriptedInstallerHost, KeepsARegistryLikeWindows) {
  ScriptedInstallerHost host(std::filesystem::path("/nonexistent-program-files"));

  ASSERT_TRUE(
      host.write_string(machine("Software\\Classes\\CLSID\\{A}\\InprocServer32"), "", "a.dll"));
  host.put_key(machine("Software\\Classes\\CLSID\\{A}2"));

  EXPECT_EQ(host.has_key(machine("Software\\Classes\\CLSID")), true);
  EXPECT_EQ(host.read_string(machine("SOFTWARE\\classes\\clsid\\{a}\\inprocserver32"), ""),
            "a.dll");
  EXPECT_EQ(host.read_string(machine("Software\\Classes\\CLSID\\{A}\\InprocServer32"), "Other"),
            std::unexpected(kFileNotFound));
  EXPECT_EQ(host.read_string({RegistryRoot::local_machine, RegistryView::bits32,
                              "Software\\Classes\\CLSID\\{A}\\InprocServer32"},
                             ""),
            std::unexpected(kFileNotFound));
  EXPECT_EQ(host.has_key({RegistryRoot::current_user, RegistryView::bits64, "Software"}), false);

  ASSERT_TRUE(host.delete_tree(machine("Software\\Classes\\CLSID\\{a}")));
  EXPECT_FALSE(host.key_exists(machine("Software\\Classes\\CLSID\\{A}\\InprocServer32")));
  EXPECT_TRUE(host.key_exists(machine("Software\\Classes\\CLSID\\{A}2")));
  EXPECT_EQ(host.delete_tree(machine("Software\\Classes\\CLSID\\{A}")),
            std::unexpected(kFileNotFound));
  EXPECT_EQ(host.delete_value(machine("Software\\Classes"), "Missing"),
            std::unexpected(kFileNotFound));
}

TEST(ScriptedInstallerHost, AScriptedFailureChangesNothing) {
  ScriptedInstallerHost host(std::filesystem::path("/nonexistent-program-files"));
  host.put_string(machine("Software\\Tessarix\\Camera"), "ReadySource", "old.dll");
  host.fail_calls("write_string HKLM/64 Software\\Tessarix", kAccessDenied);
  host.fail_calls("delete_", kAccessDenied);

  EXPECT_EQ(host.write_string(machine("Software\\Tessarix\\Camera"), "ReadySource", "new.dll"),
            std::unexpected(kAccessDenied));
  EXPECT_EQ(host.delete_value(machine("Software\\Tessarix\\Camera"), "ReadySource"),
            std::unexpected(kAccessDenied));
  EXPECT_EQ(host.delete_tree(machine("Software\\Tessarix")), std::unexpected(kAccessDenied));
  EXPECT_EQ(host.string_value(machine("Software\\Tessarix\\Camera"), "ReadySource"), "old.dll");
  EXPECT_TRUE(host.write_string(machine("Software\\Other"), "", "x"));

  host.clear_failures();
  EXPECT_TRUE(host.delete_tree(machine("Software\\Tessarix")));
}

TEST(ScriptedInstallerHost, AComputerWithoutWindowsRefusesEveryCall) {
  ScriptedInstallerHost host;

  EXPECT_EQ(host.program_files_folder(), std::unexpected(kRequestNotSupported));
  EXPECT_EQ(host.write_string(machine("Software"), "", "x"), std::unexpected(kRequestNotSupported));
  EXPECT_EQ(host.has_key(machine("Software")), std::unexpected(kRequestNotSupported));
  EXPECT_EQ(host.create_virtual_camera(VirtualCameraSpec{}).error(), kRequestNotSupported);
  EXPECT_FALSE(host.key_exists(machine("Software")));
  EXPECT_EQ(host.message_for(kRequestNotSupported), "The request is not supported.\r\n");
  EXPECT_EQ(host.message_for(FailureCode{0x8000FFFF}), std::nullopt);
}

TEST(ScriptedInstallerHost, KeepsOnlyTheNewestCalls) {
  ScriptedInstallerHost host(std::filesystem::path("/nonexistent-program-files"));
  for (std::size_t k = 0; k < runtime::kRecentRecordsKept + 10; ++k) {
    (void)host.has_key(machine("Software\\" + std::to_string(k)));
  }
  const auto calls = host.take_calls();
  ASSERT_EQ(calls.size(), runtime::kRecentRecordsKept);
  EXPECT_EQ(calls.front(), "has_key HKLM/64 Software\\10");
  EXPECT_EQ(host.take_calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace scripted_installer_host_test
}  // namespace tessarix::camera_installer
