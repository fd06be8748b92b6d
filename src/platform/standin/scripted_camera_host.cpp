// The scripted model behind ScriptedCameraHost.
#include "platform/standin/scripted_camera_host.h"

#include <unistd.h>

#include <utility>

namespace tessarix::platform {

std::optional<std::string> ScriptedCameraHost::environment_variable(std::string_view name) {
  const std::lock_guard lock(mutex_);
  const auto found = environment_.find(name);
  if (found == environment_.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::expected<std::filesystem::path, std::string> ScriptedCameraHost::program_files_folder() {
  const std::lock_guard lock(mutex_);
  return program_files_;
}

std::optional<std::string> ScriptedCameraHost::read_registry_text(
    RegistryRoot root, std::string_view subkey, std::optional<std::string_view> value_name,
    RegistryView view) {
  const std::lock_guard lock(mutex_);
  std::optional<std::string> name;
  if (value_name) name = std::string(*value_name);
  const auto found = registry_.find(RegistryKey{root, view, std::string(subkey), std::move(name)});
  if (found == registry_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> ScriptedCameraHost::windows_build_number() {
  const std::lock_guard lock(mutex_);
  return build_number_;
}

std::expected<std::uint32_t, std::string> ScriptedCameraHost::run_and_wait(
    const std::filesystem::path& program, std::span<const std::string> arguments) {
  CameraHostRun run{.program = program.string(),
                    .arguments = std::vector<std::string>(arguments.begin(), arguments.end()),
                    .waited = true};
  CameraHostRunAnswer answer;
  {
    const std::lock_guard lock(mutex_);
    runs_.push_back(run);
    answer = run_answer_;
  }
  if (!answer) return std::unexpected(std::string(kNoWindowsPrograms));
  return answer(run);
}

std::expected<void, std::string> ScriptedCameraHost::start_program(
    std::string_view program, std::span<const std::string> arguments) {
  const std::lock_guard lock(mutex_);
  runs_.push_back(
      CameraHostRun{.program = std::string(program),
                    .arguments = std::vector<std::string>(arguments.begin(), arguments.end()),
                    .waited = false});
  if (start_failure_) return std::unexpected(*start_failure_);
  return {};
}

std::uint32_t ScriptedCameraHost::process_id() {
  const std::lock_guard lock(mutex_);
  if (process_id_) return *process_id_;
  return static_cast<std::uint32_t>(::getpid());
}

void ScriptedCameraHost::set_environment_variable(std::string name,
                                                  std::optional<std::string> value) {
  const std::lock_guard lock(mutex_);
  if (!value) {
    environment_.erase(name);
    return;
  }
  environment_.insert_or_assign(std::move(name), std::move(*value));
}

void ScriptedCameraHost::set_program_files(
    std::expected<std::filesystem::path, std::string> folder) {
  const std::lock_guard lock(mutex_);
  program_files_ = std::move(folder);
}

void ScriptedCameraHost::set_registry_text(RegistryRoot root, RegistryView view, std::string subkey,
                                           std::optional<std::string> value_name,
                                           std::optional<std::string> text) {
  const std::lock_guard lock(mutex_);
  RegistryKey key{root, view, std::move(subkey), std::move(value_name)};
  if (!text || text->empty()) {
    registry_.erase(key);
    return;
  }
  registry_.insert_or_assign(std::move(key), std::move(*text));
}

void ScriptedCameraHost::set_windows_build_number(std::optional<std::string> build) {
  const std::lock_guard lock(mutex_);
  build_number_ = std::move(build);
}

void ScriptedCameraHost::set_run_answer(CameraHostRunAnswer answer) {
  const std::lock_guard lock(mutex_);
  run_answer_ = std::move(answer);
}

void ScriptedCameraHost::set_start_failure(std::optional<std::string> failure) {
  const std::lock_guard lock(mutex_);
  start_failure_ = std::move(failure);
}

void ScriptedCameraHost::set_process_id(std::optional<std::uint32_t> id) {
  const std::lock_guard lock(mutex_);
  process_id_ = id;
}

std::vector<CameraHostRun> ScriptedCameraHost::take_runs() {
  const std::lock_guard lock(mutex_);
  return runs_.take();
}

}  // namespace tessarix::platform
