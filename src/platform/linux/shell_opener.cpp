// The Linux opener: xdg-open for URLs and documents, posix_spawn for programs, every target and
// argument one element of the argument vector (never a shell). Children get a session of their
// own, default signal handling and none of the program's descriptors beyond the standard three,
// and a detached reaper collects each one when it ends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/linux/spawn_setup.h"
#include "platform/shell_open.h"

extern char** environ;

namespace tessarix::platform {
namespace {

std::string system_text(int error) {
  return std::strerror(error);
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Starts `program` (searched on PATH when it holds no "/") with argv[0] = program.
std::expected<void, std::string> spawn_detached(const std::string& program,
                                                std::span<const std::string> arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnSetup setup(SpawnSetup::Detach::own_session);
  setup.close_the_rest();
  pid_t child = 0;
  const bool search_path = program.find('/') == std::string::npos;
  const int error = search_path ? ::posix_spawnp(&child, program.c_str(), setup.actions(),
                                                 setup.attributes(), argv.data(), environ)
                                : ::posix_spawn(&child, program.c_str(), setup.actions(),
                                                setup.attributes(), argv.data(), environ);
  if (error != 0) return std::unexpected(system_text(error));
  // Nobody waits for what the deck starts; the reaper keeps it from lingering as a zombie.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

class XdgShellOpener final : public ShellOpener {
 public:
  std::expected<void, std::string> open(std::string_view target,
                                        std::span<const std::string> arguments) override {
    std::string path(target);
    if (is_executable_file(path)) return spawn_detached(path, arguments);
    // xdg-open reads a leading "-" as an option; a relative path that starts with one stays a
    // path. Arguments have no place in xdg-open's one-target call and are left out.
    if (path.starts_with('-')) path.insert(0, "./");
    const std::string single[] = {path};
    return spawn_detached("xdg-open", single);
  }

  std::expected<void, std::string> start_program(std::string_view program,
                                                 std::span<const std::string> arguments) override {
    return spawn_detached(std::string(program), arguments);
  }

  std::optional<std::string> find_program(std::string_view name) override {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* search = std::getenv("PATH");
    if (search == nullptr) return std::nullopt;
    std::string_view folders(search);
    while (true) {
      const auto colon = folders.find(':');
      std::string_view folder = folders.substr(0, colon);
      if (folder.empty()) folder = ".";
      std::string candidate;
      candidate.reserve(folder.size() + 1 + name.size());
      candidate.append(folder).append(1, '/').append(name);
      if (is_executable_file(candidate)) return candidate;
      if (colon == std::string_view::npos) return std::nullopt;
      folders.remove_prefix(colon + 1);
    }
  }

  std::string_view backend_name() const override { return "xdg-open"; }
};

}  // namespace

std::shared_ptr<ShellOpener> make_shell_opener() {
  return std::make_shared<XdgShellOpener>();
}

}  // namespace tessarix::platform
