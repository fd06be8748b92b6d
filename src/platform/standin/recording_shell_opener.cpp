// The recording opener's record and model.
#include "platform/standin/recording_shell_opener.h"

#include <utility>

namespace tessarix::platform {

std::expected<void, std::string> RecordingShellOpener::record(RecordedLaunch launch) {
  std::lock_guard lock(mutex_);
  if (next_failure_) {
    auto reason = std::move(*next_failure_);
    next_failure_.reset();
    return std::unexpected(std::move(reason));
  }
  launches_.push_back(std::move(launch));
  return {};
}

std::expected<void, std::string> RecordingShellOpener::open(
    std::string_view target, std::span<const std::string> arguments) {
  return record({RecordedLaunch::Kind::open, std::string(target),
                 std::vector<std::string>(arguments.begin(), arguments.end())});
}

std::expected<void, std::string> RecordingShellOpener::start_program(
    std::string_view program, std::span<const std::string> arguments) {
  return record({RecordedLaunch::Kind::start_program, std::string(program),
                 std::vector<std::string>(arguments.begin(), arguments.end())});
}

std::optional<std::string> RecordingShellOpener::find_program(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto found = programs_.find(name);
  if (found == programs_.end()) return std::nullopt;
  return found->second;
}

std::vector<RecordedLaunch> RecordingShellOpener::take() {
  std::lock_guard lock(mutex_);
  return launches_.take();
}

void RecordingShellOpener::fail_next(std::string reason) {
  std::lock_guard lock(mutex_);
  next_failure_ = std::move(reason);
}

void RecordingShellOpener::add_program(std::string name, std::string path) {
  std::lock_guard lock(mutex_);
  programs_[std::move(name)] = std::move(path);
}

}  // namespace tessarix::platform
