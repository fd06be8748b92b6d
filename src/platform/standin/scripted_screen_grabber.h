// The scripted screen grabber: a model desktop (one BGRA picture with its top-left corner at the
// desktop's origin) from which grabs copy their regions, a scripted cursor and cursor image, grabs
// that fail on demand, and the recent requests recorded (runtime::kRecentRecordsKept at most: a
// computer without a desktop runs on this stand-in for as long as the program serves).
// Default-constructed it has no desktop picture, and every grab fails.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_grabber.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

inline constexpr std::string_view kNoDesktopPicture = "there is no desktop to capture";

// The model's desktop: width * height pixels, BGRA, top-down rows without padding.
struct DesktopPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

class ScriptedScreenGrabber final : public ScreenGrabber {
 public:
  std::expected<void, std::string> grab(ScreenRegion region, std::span<std::uint8_t> bgra) override;
  std::optional<CursorState> cursor() override;
  std::optional<CursorImage> cursor_image() override;
  std::string_view backend_name() const override { return "scripted"; }

  // The model. A picture whose pixel bytes do not match its size is refused (false).
  bool set_desktop(DesktopPicture picture);
  void set_cursor(std::optional<CursorState> state);
  void set_cursor_image(std::optional<CursorImage> image);
  // While set, every grab fails with this reason.
  void fail_grabs(std::optional<std::string> reason);

  // The requests since the last take, oldest first, each as one line: "grab X,Y WxH",
  // "cursor", "cursor image".
  std::vector<std::string> take_requests();

 private:
  std::mutex mutex_;
  std::optional<DesktopPicture> desktop_;
  std::optional<CursorState> cursor_;
  std::optional<CursorImage> image_;
  std::optional<std::string> grab_failure_;
  runtime::RecentRecords<std::string> requests_;
};

}  // namespace tessarix::platform
