// The desktop's displays over RandR 1.5 on one X display: the active monitors, the outputs, the
// virtual display's monitors (RandR monitors without outputs, TESSARIX-1 and TESSARIX-2, that we
// add beside the others and remove again) and the controller programs. Which monitor a session
// shows and every text the user reads are decided above; Xlib stays inside the .cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/displays.h"

namespace tessarix::platform {

// What the Displays calls answer on X, in the numbering of Windows' display-change results so
// that the layers above read them the same everywhere.
inline constexpr int kDisplayChangeSuccessful = 0;
inline constexpr int kDisplayChangeFailed = -1;    // X refused, or a change we do not make
inline constexpr int kDisplayChangeBadMode = -2;   // the monitor does not offer the mode
inline constexpr int kDisplayChangeBadParam = -5;  // no monitor of that name

// The description of the virtual display's outputs and the label of its monitors.
inline constexpr std::string_view kVirtualDisplayDescription = "Tessarix Virtual Display";
inline constexpr std::string_view kControllerPathNotAbsolute = "controller path is not absolute";

class XrandrDisplays final : public Displays {
 public:
  // Opens `display_name` (DISPLAY when empty) and checks for RandR 1.5 or later; fails with the
  // reason.
  static std::expected<std::shared_ptr<XrandrDisplays>, std::string> open(
      const std::string& display_name = {});

  ~XrandrDisplays() override;
  XrandrDisplays(const XrandrDisplays&) = delete;
  XrandrDisplays& operator=(const XrandrDisplays&) = delete;

  std::vector<Monitor> monitors() override;
  std::vector<DisplayOutput> outputs() override;
  std::vector<DisplayModeInfo> modes(std::string_view name) override;
  int change_mode(std::string_view name, DisplayModeInfo mode, ModeChange how) override;
  bool has_current_mode(std::string_view name) override;
  int stage_position(std::string_view name, std::int32_t x, std::int32_t y, bool primary) override;
  int apply_staged_layout() override;
  int detach(std::string_view name) override;
  ProgramRun run_controller_task(ControllerTask task) override;
  std::expected<std::unique_ptr<ControllerProcess>, std::string> start_controller(
      const ProcessDescription& process) override;
  void run_controller(const ProcessDescription& process) override;
  void extend_desktop() override;
  bool is_packaged() override { return false; }
  // The virtual monitors are RandR monitors that this program adds itself.
  bool provides_virtual_display() override { return true; }
  std::string_view backend_name() const override { return "xrandr"; }

  // The display's name as Xlib reports it, for the log line.
  std::string display_name() const;

 private:
  struct Connection;
  explicit XrandrDisplays(std::unique_ptr<Connection> connection);

  struct StagedPosition {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool primary = false;
  };

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  // Whether the controller's task has switched the virtual display's monitors on.
  bool virtual_outputs_on_ = false;
  std::vector<StagedPosition> staged_;
};

// The XRandR displays on DISPLAY; none when no X display opens or it lacks RandR 1.5.
std::shared_ptr<Displays> make_xrandr_displays();

}  // namespace tessarix::platform
