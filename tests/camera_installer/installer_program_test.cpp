// The built installer program over the stand-in of a computer without Windows: its usage and
// not-found texts and exit codes, and a library beside the program going through the checks and
// the hashing to the "not supported" failure of a computer without Program Files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace camera_installer_program_test {
namespace {

namespace fs = std::filesystem;
using tessarix::testing_support::contents_of;
using tessarix::testing_support::put_file;
using tessarix::testing_support::TempFolder;

struct ProgramRun {
  int exit_code = -1;
  std::string standard_output;
  std::string standard_error;
};

ProgramRun run_program(const fs::path& program, std::vector<std::string> arguments,
                       const fs::path& scratch) {
  const fs::path out = scratch / "stdout";
  const fs::path err = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program_text = program.string();
  std::vector<char*> argv{program_text.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents_of(out), contents_of(err)};
}

class InstallerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(own_);
    fs::create_directories(scratch_);
    // A copy, so that the program's own folder is one this test owns.
    fs::copy_file(TESSARIX_CAMERA_INSTALLER, program_);
  }

  TempFolder root_{"camera-installer-program"};
  fs::path own_ = root_.path() / "installer";
  fs::path scratch_ = root_.path() / "scratch";
  fs::path program_ = own_ / "tessarix-camera-installer";
};

TEST_F(InstallerProgramTest, WrongArgumentsWriteTheUsage) {
  const auto run = run_program(program_, {"Install", "x.dll"}, scratch_);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error,
            "Usage: TessarixCameraInstaller.exe install|install-machine <media-source-dll>\n");
}

TEST_F(InstallerProgramTest, ALibraryOutsideTheProgramsFolderIsNotFound) {
  const fs::path outside = root_.path() / "m.dll";
  put_file(outside, "abc");
  const auto run = run_program(program_, {"install-machine", outside.string()}, scratch_);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.standard_error,
            "Tessarix media source DLL was not found: " + outside.string() + "\n");
}

TEST_F(InstallerProgramTest, ALibraryBesideItMeetsAComputerWithoutWindows) {
  const fs::path beside = own_ / "m.dll";
  put_file(beside, "abc");
  const auto install = run_program(program_, {"install", beside.string()}, scratch_);
  EXPECT_EQ(install.exit_code, 1);
  EXPECT_EQ(install.standard_output, "");
  EXPECT_EQ(install.standard_error,
            "Tessarix Camera installation failed (0x80070032): The request is not supported.\n");

  const auto uninstall = run_program(program_, {"uninstall-machine"}, scratch_);
  EXPECT_EQ(uninstall.exit_code, 1);
  EXPECT_EQ(uninstall.standard_output + uninstall.standard_error, "");
}

}  // namespace
}  // namespace camera_installer_program_test
