// The stand-in clipboard's model.
#include "platform/standin/standin_clipboard.h"

#include <utility>

namespace tessarix::platform {

std::expected<std::optional<std::string>, std::string> StandinClipboard::read_text(
    std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  if (read_error_) return std::unexpected(*read_error_);
  if (text_ && text_->size() > max_bytes) return std::nullopt;
  return text_;
}

std::expected<void, std::string> StandinClipboard::write_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (write_error_) return std::unexpected(*write_error_);
  text_ = std::string(text);
  ++writes_;
  return {};
}

void StandinClipboard::set_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::optional<std::string> StandinClipboard::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

int StandinClipboard::write_count() {
  std::lock_guard lock(mutex_);
  return writes_;
}

void StandinClipboard::fail_reads(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}

void StandinClipboard::fail_writes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

}  // namespace tessarix::platform
