// The recording injector: keeps the recent requests in order (runtime::kRecentRecordsKept at most:
// a desktop without a display runs on it for as long as the server does) and answers from a
// scriptable model (how many inputs of the next batch to accept, whether cursor placement is
// refused, the desktop), so tests can drive the code above the platform layer and read back what
// reached the desktop.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/input_injection.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

// A typed text is kept up to this many bytes, cut at a UTF-8 boundary: a phone may type texts of
// megabytes, and the whole window (runtime::kRecentRecordsKept entries) stays within a MiB.
inline constexpr std::size_t kRecordedTextBytes = 4096;

struct RecordedText {
  std::string text;
  friend bool operator==(const RecordedText&, const RecordedText&) = default;
};
struct RecordedCursorPlacement {
  ScreenPoint point;
  friend bool operator==(const RecordedCursorPlacement&, const RecordedCursorPlacement&) = default;
};
using RecordedInput =
    std::variant<KeyStroke, MouseInputSpec, RecordedText, RecordedCursorPlacement>;

class RecordingInputInjector final : public InputInjector {
 public:
  InjectionResult send_key_strokes(std::span<const KeyStroke> strokes) override;
  InjectionResult send_mouse_inputs(std::span<const MouseInputSpec> inputs) override;
  bool set_cursor_position(ScreenPoint point) override;
  std::expected<ScreenPoint, std::string> cursor_position() override;
  DesktopBounds desktop_bounds() override;
  std::expected<void, std::string> type_text(std::string_view text) override;
  std::string_view backend_name() const override { return "recording"; }

  // The recent inputs accepted, oldest first; taking clears the record.
  std::vector<RecordedInput> take();
  std::vector<KeyStroke> take_key_strokes();
  std::vector<MouseInputSpec> take_mouse_inputs();

  // The model. The next batch accepts at most `limit` inputs (then the limit is cleared).
  void accept_only_next(std::size_t limit, std::string error);
  void refuse_cursor_placement(bool refuse);
  void set_cursor(ScreenPoint point);
  void fail_cursor_reads(std::optional<std::string> error);
  void set_desktop(DesktopBounds bounds);
  void fail_typing(std::optional<std::string> error);

 private:
  template <typename Input>
  InjectionResult record_batch(std::span<const Input> inputs);

  std::mutex mutex_;
  runtime::RecentRecords<RecordedInput> recorded_;
  std::optional<std::size_t> accept_limit_;
  std::string limit_error_;
  bool refuse_placement_ = false;
  ScreenPoint cursor_{};
  std::optional<std::string> cursor_error_;
  DesktopBounds desktop_{0, 0, 1920, 1080};
  std::optional<std::string> typing_error_;
};

}  // namespace tessarix::platform
