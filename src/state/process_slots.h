// The two process-wide slots that the state meets other subsystems through: the display
// manager's frame sink (every finished binary frame for a device goes to it) and the token of
// the device whose camera feeds the virtual camera. Both live until the process ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarix::state {

using FrameSink =
    std::function<void(std::string token, std::shared_ptr<const std::vector<std::uint8_t>> frame)>;

// Replaces the display manager's sink ("Display broadcaster" lock), releasing the one before.
void install_display_frame_sink(FrameSink sink);
// Hands a frame to the installed sink; lost when none is installed.
void deliver_display_frame(std::string token,
                           std::shared_ptr<const std::vector<std::uint8_t>> frame);

void set_current_camera_source(std::optional<std::string> token);
std::optional<std::string> current_camera_source();

}  // namespace tessarix::state
