// Running the programs the link's tests talk to (openssl, the python peers): one run to its end
// with its output thrown away, and the port a started peer prints.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tessarix::computer_link::testing_peers {

// The program's exit status, its output thrown away; -1 when it cannot be started.
inline int run_quietly(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port after the last `prefix` of the line; none when it names no port.
inline std::optional<std::uint16_t> port_after(std::string_view line, std::string_view prefix) {
  const auto at = line.rfind(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  const int port = std::atoi(std::string(line.substr(at + prefix.size())).c_str());
  if (port <= 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace tessarix::computer_link::testing_peers
