// The recording injector's model.
#include "platform/standin/recording_input_injector.h"

#include <algorithm>
#include <utility>

namespace tessarix::platform {

template <typename Input>
InjectionResult RecordingInputInjector::record_batch(std::span<const Input> inputs) {
  std::lock_guard lock(mutex_);
  auto accepted = inputs.size();
  std::string error;
  if (accept_limit_) {
    accepted = std::min(accepted, *accept_limit_);
    if (accepted < inputs.size()) error = limit_error_;
    accept_limit_.reset();
  }
  for (std::size_t i = 0; i < accepted; ++i) recorded_.push_back(inputs[i]);
  return {accepted, std::move(error)};
}

InjectionResult RecordingInputInjector::send_key_strokes(std::span<const KeyStroke> strokes) {
  return record_batch(strokes);
}

InjectionResult RecordingInputInjector::send_mouse_inputs(std::span<const MouseInputSpec> inputs) {
  return record_batch(inputs);
}

bool RecordingInputInjector::set_cursor_position(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  if (refuse_placement_) return false;
  cursor_ = point;
  recorded_.push_back(RecordedCursorPlacement{point});
  return true;
}

std::expected<ScreenPoint, std::string> RecordingInputInjector::cursor_position() {
  std::lock_guard lock(mutex_);
  if (cursor_error_) return std::unexpected(*cursor_error_);
  return cursor_;
}

DesktopBounds RecordingInputInjector::desktop_bounds() {
  std::lock_guard lock(mutex_);
  return desktop_;
}

std::expected<void, std::string> RecordingInputInjector::type_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (typing_error_) return std::unexpected(*typing_error_);
  std::size_t kept = std::min(text.size(), kRecordedTextBytes);
  if (kept < text.size()) {
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
  }
  recorded_.push_back(RecordedText{std::string(text.substr(0, kept))});
  return {};
}

std::vector<RecordedInput> RecordingInputInjector::take() {
  std::lock_guard lock(mutex_);
  return recorded_.take();
}

std::vector<KeyStroke> RecordingInputInjector::take_key_strokes() {
  std::vector<KeyStroke> strokes;
  for (auto& input : take()) {
    if (auto* stroke = std::get_if<KeyStroke>(&input)) strokes.push_back(*stroke);
  }
  return strokes;
}

std::vector<MouseInputSpec> RecordingInputInjector::take_mouse_inputs() {
  std::vector<MouseInputSpec> inputs;
  for (auto& input : take()) {
    if (auto* mouse = std::get_if<MouseInputSpec>(&input)) inputs.push_back(*mouse);
  }
  return inputs;
}

void RecordingInputInjector::accept_only_next(std::size_t limit, std::string error) {
  std::lock_guard lock(mutex_);
  accept_limit_ = limit;
  limit_error_ = std::move(error);
}

void RecordingInputInjector::refuse_cursor_placement(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_placement_ = refuse;
}

void RecordingInputInjector::set_cursor(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  cursor_ = point;
}

void RecordingInputInjector::fail_cursor_reads(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  cursor_error_ = std::move(error);
}

void RecordingInputInjector::set_desktop(DesktopBounds bounds) {
  std::lock_guard lock(mutex_);
  desktop_ = bounds;
}

void RecordingInputInjector::fail_typing(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  typing_error_ = std::move(error);
}

}  // namespace tessarix::platform
