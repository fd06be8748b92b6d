// The stand-in clipboard: one text in memory that a test sets (the user copying on the computer)
// and reads back (what a device's item put there), with scriptable read and write failures and a
// count of writes, so echo suppression can be seen.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace tessarix::platform {

class StandinClipboard final : public Clipboard {
 public:
  // A text above `max_bytes` reads as none, as a real clipboard's would.
  std::expected<std::optional<std::string>, std::string> read_text(std::size_t max_bytes) override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::string_view backend_name() const override { return "standin"; }

  // The model.
  void set_text(std::optional<std::string> text);
  std::optional<std::string> text();
  int write_count();
  void fail_reads(std::optional<std::string> error);
  void fail_writes(std::optional<std::string> error);

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  int writes_ = 0;
  std::optional<std::string> read_error_;
  std::optional<std::string> write_error_;
};

}  // namespace tessarix::platform
