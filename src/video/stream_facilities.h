// The streamer's facilities on this computer: the platform's displays and screen grabber behind
// the capture, OpenH264 as the software encoder, the display adapters the platform lists, the
// stream metrics log, and no hardware encoder (Media Foundation's encoders exist on Windows only).
#pragma once

#include <functional>
#include <memory>

#include "platform/displays.h"
#include "platform/screen_grabber.h"
#include "video/video_streamer.h"

namespace tessarix::video {

inline constexpr std::string_view kNoHardwareEncoder =
    "no hardware H.264 encoder on this computer";

// OpenH264 behind the streamer's encoder face: each BGRA frame converted to I420 first.
std::expected<std::unique_ptr<FrameEncoder>, std::string> make_software_frame_encoder(
    std::uint32_t bitrate, std::uint32_t framerate);

// `open_grabber` gives each stream a reader of the desktop of its own.
std::shared_ptr<const StreamerFacilities> default_streamer_facilities(
    std::shared_ptr<platform::Displays> displays,
    std::function<std::shared_ptr<platform::ScreenGrabber>()> open_grabber);

}  // namespace tessarix::video
