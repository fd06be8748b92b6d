// What the Windows webcam components need from the computer they are placed on: a few
// environment variables, the Program Files folder, registry texts, the Windows build, running
// the registration programs and the process id. Which files go where, what is run and what the
// answers mean is decided above this layer; the files themselves are written there too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarix::platform {

enum class RegistryRoot : std::uint8_t { current_user, local_machine };
// Which half of the registry a 64-bit Windows shows: the one 32-bit programs see, or the native.
enum class RegistryView : std::uint8_t { bits32, bits64 };

class CameraHost {
 public:
  virtual ~CameraHost() = default;

  // The variable's text; none when it is unset or empty.
  virtual std::optional<std::string> environment_variable(std::string_view name) = 0;
  // The Program Files known folder of 32-bit programs, or the system's reason it has none.
  virtual std::expected<std::filesystem::path, std::string> program_files_folder() = 0;
  // A string value under `subkey` (`value_name` none for the key's default value). A value that
  // is missing, cannot be read, is empty or is not zero-terminated is none.
  virtual std::optional<std::string> read_registry_text(RegistryRoot root, std::string_view subkey,
                                                        std::optional<std::string_view> value_name,
                                                        RegistryView view) = 0;
  // The Windows build number as Windows writes it ("22631"); none where it cannot be read.
  virtual std::optional<std::string> windows_build_number() = 0;
  // Runs the program with these arguments, without a window, and waits for it to end: its exit
  // code, or the system's reason it could not be started.
  virtual std::expected<std::uint32_t, std::string> run_and_wait(
      const std::filesystem::path& program, std::span<const std::string> arguments) = 0;
  // Starts the program (a name on the search path, or a path) and does not wait for it; the
  // system's reason when it could not be started.
  virtual std::expected<void, std::string> start_program(
      std::string_view program, std::span<const std::string> arguments) = 0;
  // This process's id.
  virtual std::uint32_t process_id() = 0;
};

// This platform's host. Linux is no Windows: the stand-in answers as a computer that has none of
// the variables, folders, registry values or programs.
std::shared_ptr<CameraHost> make_camera_host();

}  // namespace tessarix::platform
