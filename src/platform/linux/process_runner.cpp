// The Linux probe runner: posix_spawn with an argument vector (posix_spawnp for a bare name), the
// child in a process group of its own so that a time-out kills whatever it started too, standard
// output read through a pipe while the child runs, so a talkative child never stalls on a full
// pipe before its time-out.
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/linux/spawn_setup.h"
#include "platform/linux/unique_fd.h"

namespace tessarix::platform {
namespace {

std::string system_text(int error) {
  return std::strerror(error);
}

ProcessRunError run_error(ProcessRunFailure failure, std::string message) {
  return ProcessRunError{failure, std::move(message)};
}

void reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void kill_and_reap(pid_t child) {
  ::kill(-child, SIGKILL);  // the whole group: the probe and whatever it started
  reap(child);
}

// Reads what is there without blocking; keeps at most kProcessOutputKept bytes.
void drain(int fd, std::string& output) {
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    const auto room = kProcessOutputKept - std::min(kProcessOutputKept, output.size());
    output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
}

class LinuxProcessRunner final : public ProcessRunner {
 public:
  ProcessRunResult run(const ProcessDescription& process,
                       std::chrono::seconds time_limit) override {
    return run_process_with_timeout(process, time_limit);
  }
};

}  // namespace

ProcessRunResult run_process_with_timeout(const ProcessDescription& process,
                                          std::chrono::seconds time_limit) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    return std::unexpected(run_error(ProcessRunFailure::start_failed, system_text(errno)));
  }
  const UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);
  ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);

  std::vector<std::string> arguments = child_arguments(process);
  std::vector<std::string> environment = child_environment(process);
  const std::vector<char*> argv = pointers_to(arguments);
  const std::vector<char*> envp = pointers_to(environment);

  pid_t child = 0;
  int spawned = 0;
  {
    SpawnSetup setup(SpawnSetup::Detach::own_process_group);
    setup.capture_output_into(write_end.get());
    setup.close_the_rest();
    const bool search_path = process.program.find('/') == std::string::npos;
    spawned = search_path ? ::posix_spawnp(&child, process.program.c_str(), setup.actions(),
                                           setup.attributes(), argv.data(), envp.data())
                          : ::posix_spawn(&child, process.program.c_str(), setup.actions(),
                                          setup.attributes(), argv.data(), envp.data());
  }
  write_end.reset();  // the child holds the only writing end now: its end closes the pipe
  if (spawned != 0) {
    return std::unexpected(run_error(ProcessRunFailure::start_failed, system_text(spawned)));
  }

  const auto started = std::chrono::steady_clock::now();
  std::string output;
  while (true) {
    int status = 0;
    const pid_t answer = ::waitpid(child, &status, WNOHANG);
    if (answer < 0 && errno != EINTR) {
      const int error = errno;
      kill_and_reap(child);
      return std::unexpected(run_error(ProcessRunFailure::wait_failed, system_text(error)));
    }
    if (answer == child) {
      ::kill(-child, SIGKILL);  // what it left running must not hold the pipe open
      drain(read_end.get(), output);
      ProcessOutcome outcome;
      if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
      outcome.standard_output = std::move(output);
      return outcome;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    if (elapsed >= time_limit) {
      kill_and_reap(child);
      return std::unexpected(
          run_error(ProcessRunFailure::timed_out, std::string(kProcessTimedOut)));
    }
    // The pause doubles as the wait for output, so the pipe never fills while the child runs.
    pollfd readable{read_end.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(kProcessPollPeriod.count())) > 0) {
      drain(read_end.get(), output);
      if ((readable.revents & (POLLHUP | POLLERR)) != 0 && (readable.revents & POLLIN) == 0) {
        // The child closed its output but has not ended: keep to the poll period.
        ::usleep(static_cast<useconds_t>(kProcessPollPeriod.count() * 1000));
      }
    }
  }
}

std::optional<std::string> running_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

std::shared_ptr<ProcessRunner> make_process_runner() {
  return std::make_shared<LinuxProcessRunner>();
}

}  // namespace tessarix::platform
