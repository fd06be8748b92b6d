// Starting things for the user: opening a URL or a document with the desktop's default handler,
// starting a program with an argument vector, and finding a program on the search path. Every
// target and argument travels as its own element of an argument vector: nothing a deck holds ever
// becomes a command line for a shell.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarix::platform {

class ShellOpener {
 public:
  virtual ~ShellOpener() = default;

  // Opens the target (a URL, a document, a folder, a program) the way the desktop opens a file
  // the user picks; the arguments go to the program the target names, when it is one. Does not
  // wait for what it started. Fails with the system's reason.
  virtual std::expected<void, std::string> open(std::string_view target,
                                                std::span<const std::string> arguments) = 0;
  // Starts the program itself with these arguments, environment and standard handles inherited;
  // does not wait for it. Fails with the system's reason.
  virtual std::expected<void, std::string> start_program(
      std::string_view program, std::span<const std::string> arguments) = 0;
  // The first program of this name on the search path, as a full path; none when there is none.
  virtual std::optional<std::string> find_program(std::string_view name) = 0;
  // A short name for logs: "xdg-open", "recording".
  virtual std::string_view backend_name() const = 0;
};

// The desktop's opener: on Linux xdg-open and posix_spawn.
std::shared_ptr<ShellOpener> make_shell_opener();

}  // namespace tessarix::platform
