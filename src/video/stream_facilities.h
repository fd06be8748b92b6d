// The streamer's facilities on this computer: the platform's displays and screen grabber behind
// the capture, OpenH264 as the software encoder, the platform's hardware encoders and desktop
// duplication on the hardware path, the display adapters the platform lists and the stream
// metrics log.
#pragma once

#include <functional>
#include <memory>

#include "platform/desktop_duplication.h"
#include "platform/displays.h"
#include "platform/hardware_encoders.h"
#include "platform/screen_grabber.h"
#include "video/video_streamer.h"

namespace tessarix::video {

// OpenH264 behind the streamer's encoder face: each BGRA frame converted to I420 first.
std::expected<std::unique_ptr<FrameEncoder>, std::string> make_software_frame_encoder(
    std::uint32_t bitrate, std::uint32_t framerate);

// The hardware path's encoder: the first of the candidates that takes the set-up, driven one
// frame at a time with `clock` and `sleep`, its SPS line going to `metrics`.
decltype(StreamerFacilities::hardware_encoder) hardware_encoder_factory(
    std::shared_ptr<platform::HardwareEncoders> encoders,
    std::shared_ptr<const runtime::Clock> clock,
    std::function<void(std::chrono::microseconds)> sleep,
    std::function<void(std::string_view)> metrics);

// `open_grabber` gives each stream a reader of the desktop of its own.
std::shared_ptr<const StreamerFacilities> default_streamer_facilities(
    std::shared_ptr<platform::Displays> displays,
    std::function<std::shared_ptr<platform::ScreenGrabber>()> open_grabber,
    std::shared_ptr<platform::HardwareEncoders> hardware_encoders,
    std::shared_ptr<platform::DesktopDuplicator> duplicator);

}  // namespace tessarix::video
