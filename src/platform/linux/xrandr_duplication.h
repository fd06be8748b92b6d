// Desktop duplication's enumeration on X: each X screen of the display is an adapter and its
// active RandR monitors are that adapter's outputs, named as the displays name them, so the
// search above finds the monitor a stream shows. X has no duplication device: opening one is
// refused, and the stream keeps the plain capture. Only the platform's factory and the
// backend's own tests use this header.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop_duplication.h"

namespace tessarix::platform {

inline constexpr std::string_view kNoXDuplicationDevice =
    "X has no device that duplicates an output; the screen is read through the plain capture";

class XrandrDesktopDuplicator final : public DesktopDuplicator {
 public:
  // Each enumeration opens `display_name` (DISPLAY when empty) afresh.
  explicit XrandrDesktopDuplicator(std::string display_name = {})
      : display_name_(std::move(display_name)) {}
  std::expected<std::unique_ptr<GraphicsOutputs>, std::string> enumerate() override;
  std::string_view backend_name() const override { return "xrandr"; }

 private:
  std::string display_name_;
};

}  // namespace tessarix::platform
