// The camera-host stand-in: answers from a model a test scripts (variables, Program Files,
// registry texts, the Windows build, what a program run answers) and records every program it
// was asked to run or start (runtime::kRecentRecordsKept at most). Unscripted, it is a computer
// without Windows: no variable, no known folder, no registry value, no program; the program
// itself runs on it where Windows is absent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/camera_host.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

inline constexpr std::string_view kNoWindowsKnownFolders =
    "Windows known folders are unavailable on this computer";
inline constexpr std::string_view kNoWindowsPrograms =
    "Windows programs cannot be run on this computer";

// One program the host was asked for; `waited` tells a run (run_and_wait) from a start.
struct CameraHostRun {
  std::string program;
  std::vector<std::string> arguments;
  bool waited = false;
  friend bool operator==(const CameraHostRun&, const CameraHostRun&) = default;
};

// What a waited run answers: an exit code or a start failure's text.
using CameraHostRunAnswer =
    std::function<std::expected<std::uint32_t, std::string>(const CameraHostRun&)>;

class ScriptedCameraHost final : public CameraHost {
 public:
  std::optional<std::string> environment_variable(std::string_view name) override;
  std::expected<std::filesystem::path, std::string> program_files_folder() override;
  std::optional<std::string> read_registry_text(RegistryRoot root, std::string_view subkey,
                                                std::optional<std::string_view> value_name,
                                                RegistryView view) override;
  std::optional<std::string> windows_build_number() override;
  // Records the run, then answers through the scripted answer, which is called outside the
  // stand-in's lock (it may look at the files the program would open).
  std::expected<std::uint32_t, std::string> run_and_wait(
      const std::filesystem::path& program, std::span<const std::string> arguments) override;
  std::expected<void, std::string> start_program(std::string_view program,
                                                 std::span<const std::string> arguments) override;
  // The scripted id, else the real one of the calling process (a forked child has its own).
  std::uint32_t process_id() override;

  // The model. Clearing with none; an empty registry text is as good as none, as on Windows.
  void set_environment_variable(std::string name, std::optional<std::string> value);
  void set_program_files(std::expected<std::filesystem::path, std::string> folder);
  void set_registry_text(RegistryRoot root, RegistryView view, std::string subkey,
                         std::optional<std::string> value_name, std::optional<std::string> text);
  void set_windows_build_number(std::optional<std::string> build);
  // Every later waited run answers through this (kNoWindowsPrograms as a start failure at first).
  void set_run_answer(CameraHostRunAnswer answer);
  // The answer for program starts: none starts them, a text refuses them (kNoWindowsPrograms at
  // first).
  void set_start_failure(std::optional<std::string> failure);
  void set_process_id(std::optional<std::uint32_t> id);

  // The runs and starts asked for, oldest first; taking clears the record.
  std::vector<CameraHostRun> take_runs();

 private:
  using RegistryKey =
      std::tuple<RegistryRoot, RegistryView, std::string, std::optional<std::string>>;

  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> environment_;
  std::expected<std::filesystem::path, std::string> program_files_ =
      std::unexpected(std::string(kNoWindowsKnownFolders));
  std::map<RegistryKey, std::string> registry_;
  std::optional<std::string> build_number_;
  CameraHostRunAnswer run_answer_;
  std::optional<std::string> start_failure_ = std::string(kNoWindowsPrograms);
  std::optional<std::uint32_t> process_id_;
  runtime::RecentRecords<CameraHostRun> runs_;
};

}  // namespace tessarix::platform
