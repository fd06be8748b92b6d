// Running a short helper program to its end under a time limit and reading what it printed: the
// probes of the start-up checks. The program and every argument travel as separate elements of an
// argument vector and extra environment entries as entries, so no text ever passes through a
// shell. What the output means is decided above this layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarix::platform {

struct ProcessDescription {
  std::string program;  // a path, or a bare name looked up on the search path
  std::vector<std::string> arguments;
  // Set in the child on top of the program's own environment (an entry of the same name is
  // replaced).
  std::vector<std::pair<std::string, std::string>> environment;
  friend bool operator==(const ProcessDescription&, const ProcessDescription&) = default;
};

struct ProcessOutcome {
  std::optional<int> exit_code;  // none when a signal ended the child
  std::string standard_output;   // at most kProcessOutputKept bytes; the rest is read and dropped
  friend bool operator==(const ProcessOutcome&, const ProcessOutcome&) = default;
};

enum class ProcessRunFailure : std::uint8_t { start_failed, wait_failed, timed_out };

struct ProcessRunError {
  ProcessRunFailure failure = ProcessRunFailure::start_failed;
  std::string message;  // the system's reason, or kProcessTimedOut
  friend bool operator==(const ProcessRunError&, const ProcessRunError&) = default;
};

inline constexpr std::string_view kProcessTimedOut = "setup detection timed out";
// How often a running child is asked whether it has ended: a finished probe is noticed this fast.
inline constexpr std::chrono::milliseconds kProcessPollPeriod{25};
// A probe answers with one word; a child that prints more cannot grow the caller's memory.
inline constexpr std::size_t kProcessOutputKept = 64 * 1024;

using ProcessRunResult = std::expected<ProcessOutcome, ProcessRunError>;

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program with standard input and standard error on the null device and standard
  // output captured; waits until it ends or `time_limit` whole seconds have passed, when it and
  // everything it started are killed (kProcessTimedOut). Blocks the calling thread.
  virtual ProcessRunResult run(const ProcessDescription& process,
                               std::chrono::seconds time_limit) = 0;
};

// The real run behind the platform's runner, for callers that hold no runner.
ProcessRunResult run_process_with_timeout(const ProcessDescription& process,
                                          std::chrono::seconds time_limit);

// The path of the running program's executable; none when the system cannot tell.
std::optional<std::string> running_executable_path();

// This platform's runner (on Linux: posix_spawn and the polling above).
std::shared_ptr<ProcessRunner> make_process_runner();

// The runner for the Windows programs the start-up checks start (powershell.exe, sc.exe). Where
// Windows is absent it is the scripted stand-in, on which none of those programs exists: the
// checks then read as on a Windows computer whose probes could not run.
std::shared_ptr<ProcessRunner> make_windows_program_runner();

}  // namespace tessarix::platform
