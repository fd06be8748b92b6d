// The scripted screen grabber's model and the record of its requests.
#include "platform/standin/scripted_screen_grabber.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tessarix::platform {

std::expected<void, std::string> ScriptedScreenGrabber::grab(ScreenRegion region,
                                                             std::span<std::uint8_t> bgra) {
  std::lock_guard lock(mutex_);
  requests_.push_back(
      fmt::format("grab {},{} {}x{}", region.x, region.y, region.width, region.height));
  if (grab_failure_) return std::unexpected(*grab_failure_);
  if (!desktop_) return std::unexpected(std::string(kNoDesktopPicture));
  const std::size_t row_bytes = std::size_t{region.width} * 4;
  if (bgra.size() < row_bytes * region.height) {
    return std::unexpected(std::string("the pixel buffer is smaller than the region"));
  }
  // What lies outside the picture is black, as on a desktop whose monitor went away.
  std::fill_n(bgra.begin(), row_bytes * region.height, std::uint8_t{0});
  const std::int64_t left = std::max<std::int64_t>(region.x, 0);
  const std::int64_t top = std::max<std::int64_t>(region.y, 0);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{region.x} + region.width, desktop_->width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{region.y} + region.height, desktop_->height);
  if (left >= right || top >= bottom) return {};
  const auto copied = static_cast<std::size_t>(right - left) * 4;
  for (std::int64_t y = top; y < bottom; ++y) {
    const std::size_t from =
        (static_cast<std::size_t>(y) * desktop_->width + static_cast<std::size_t>(left)) * 4;
    const std::size_t to = static_cast<std::size_t>(y - region.y) * row_bytes +
                           static_cast<std::size_t>(left - region.x) * 4;
    std::memcpy(bgra.data() + to, desktop_->bgra.data() + from, copied);
  }
  return {};
}

std::optional<CursorState> ScriptedScreenGrabber::cursor() {
  std::lock_guard lock(mutex_);
  requests_.push_back("cursor");
  return cursor_;
}

std::optional<CursorImage> ScriptedScreenGrabber::cursor_image() {
  std::lock_guard lock(mutex_);
  requests_.push_back("cursor image");
  return image_;
}

bool ScriptedScreenGrabber::set_desktop(DesktopPicture picture) {
  if (picture.bgra.size() != std::size_t{picture.width} * picture.height * 4) return false;
  std::lock_guard lock(mutex_);
  desktop_ = std::move(picture);
  return true;
}

void ScriptedScreenGrabber::set_cursor(std::optional<CursorState> state) {
  std::lock_guard lock(mutex_);
  cursor_ = state;
}

void ScriptedScreenGrabber::set_cursor_image(std::optional<CursorImage> image) {
  std::lock_guard lock(mutex_);
  image_ = std::move(image);
}

void ScriptedScreenGrabber::fail_grabs(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  grab_failure_ = std::move(reason);
}

std::vector<std::string> ScriptedScreenGrabber::take_requests() {
  std::lock_guard lock(mutex_);
  return requests_.take();
}

}  // namespace tessarix::platform
