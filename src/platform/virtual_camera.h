// The virtual camera: a webcam of this computer that shows the pictures it is sent, for any
// program that reads cameras. Sending a picture is all it does; where the pictures come from and
// how often is decided above this layer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tessarix::platform {

// Safe to use from several threads: the decoder's sends, and the camera's end from elsewhere.
class VirtualCamera {
 public:
  virtual ~VirtualCamera() = default;

  // Shows one picture of `width` x `height` BGRA pixels (top-down rows without padding, the
  // fourth byte of no meaning). True when the camera took it; false for a picture whose bytes do
  // not match its size, or when the camera cannot be made or written. The first picture makes
  // the camera, and a picture of another size makes it anew at that size.
  virtual bool send_frame(std::uint32_t width, std::uint32_t height,
                          std::span<const std::uint8_t> bgra) = 0;
  // Forgets the current camera (its readers see it stop); the next picture makes it anew.
  virtual void delete_camera() = 0;

  // A short name for logs: "v4l2loopback", "standin".
  virtual std::string_view backend_name() const = 0;
};

// A whole picture: both sides non-zero and exactly width * height * 4 bytes.
inline bool is_whole_bgra_picture(std::uint32_t width, std::uint32_t height,
                                  std::span<const std::uint8_t> bgra) {
  return width != 0 && height != 0 && bgra.size() == std::size_t{width} * height * 4;
}

// The computer's way to offer a webcam: a v4l2loopback device on Linux, else the stand-in, which
// takes the pictures and shows them nowhere. Logs which one is used.
std::shared_ptr<VirtualCamera> make_virtual_camera();

// A virtual camera that asks `make` for the computer's camera at each start: at the first picture,
// and at the first picture after delete_camera() (the phone camera's end), so that a device added
// while the program runs is used from the next start on. Nothing is looked for before the first
// picture.
std::shared_ptr<VirtualCamera> virtual_camera_made_at_each_start(
    std::function<std::shared_ptr<VirtualCamera>()> make);

// Whether this computer has what its virtual camera needs (on Linux: the v4l2loopback module
// loaded, with a device this user can open), looked up afresh at each call. When it has not: one
// sentence that says what is missing and how to add it, for the user.
std::expected<void, std::string> find_virtual_camera_component();

}  // namespace tessarix::platform
