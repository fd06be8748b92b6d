// The camera installer's program where Windows is absent: the arguments, the library check and
// its hashing run for real over the stand-in of a computer without Windows' registry, virtual
// camera and Program Files, so an install ends in that computer's "not supported" failure and an
// uninstall in exit code 1.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_installer/camera_installer.h"
#include "camera_installer/scripted_installer_host.h"

namespace {

// The folder of this program's own file; empty when it cannot be known, which refuses every
// library.
std::filesystem::path own_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path();
}

void write_all(std::FILE* stream, const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  tessarix::camera_installer::ScriptedInstallerHost host;
  const auto outcome =
      tessarix::camera_installer::run_camera_installer(arguments, host, own_folder());
  write_all(stdout, outcome.standard_output);
  write_all(stderr, outcome.standard_error);
  return outcome.exit_code;
}
