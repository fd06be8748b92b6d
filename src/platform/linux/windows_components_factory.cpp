// Linux has none of the Windows components: the stand-in answers as a Windows computer without
// them (no Store package, no controller driver, no webcam component, no Android accessory, a copy
// that cannot be elevated) and refuses the Windows-only pages. Nor has it the Windows programs
// the start-up checks run.
#include "platform/process_runner.h"
#include "platform/standin/scripted_process_runner.h"
#include "platform/standin/standin_windows_components.h"
#include "platform/windows_components.h"

namespace tessarix::platform {

std::shared_ptr<WindowsComponents> make_windows_components() {
  return std::make_shared<StandinWindowsComponents>();
}

std::shared_ptr<ProcessRunner> make_windows_program_runner() {
  return std::make_shared<ScriptedProcessRunner>();
}

}  // namespace tessarix::platform
