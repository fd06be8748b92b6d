// The set-up's components are this computer's own (windows_components.h); the Windows programs
// the start-up checks run (powershell.exe, sc.exe) do not exist here, so their runner is the
// stand-in on which none of them starts.
#include "platform/gamepad_bus.h"
#include "platform/linux/windows_components.h"
#include "platform/process_runner.h"
#include "platform/standin/scripted_process_runner.h"
#include "platform/usb_bus.h"
#include "platform/virtual_camera.h"
#include "platform/windows_components.h"

namespace tessarix::platform {

std::shared_ptr<WindowsComponents> make_windows_components() {
  return std::make_shared<ThisComputerComponents>(ThisComputerParts{
      .controller = make_gamepad_bus(),
      .usb = make_usb_bus(),
      // The camera panel's own lookup, at each call: both always say the same.
      .webcam = [] { return find_virtual_camera_component(); },
      .runner = make_process_runner(),
      .polkit_program = std::string(kPolkitProgram),
      .program_path = [] { return running_executable_path(); },
  });
}

std::shared_ptr<ProcessRunner> make_windows_program_runner() {
  return std::make_shared<ScriptedProcessRunner>();
}

}  // namespace tessarix::platform
