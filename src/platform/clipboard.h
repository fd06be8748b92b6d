// The computer's clipboard text: read it and replace it. Consent, the size limit and echo
// suppression live above this layer; a backend only translates, but it is handed the limit so
// that a text above it is refused before it is read into memory. Clipboard text is the user's
// data: no backend logs it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; none when it holds no text, or only a text longer than `max_bytes`,
  // or when the program that holds it has not answered yet (a later call sees it). The system's
  // reason when the clipboard cannot be read. Never waits on another program.
  virtual std::expected<std::optional<std::string>, std::string> read_text(
      std::size_t max_bytes) = 0;
  // Puts `text` on the clipboard; waits at most a fraction of a second.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  // A short name for logs and status: "x11", "standin".
  virtual std::string_view backend_name() const = 0;
};

// This platform's clipboard. On Linux: the X CLIPBOARD selection when DISPLAY names a display
// that opens, else the stand-in (the text stays inside the process); the choice is logged once.
std::shared_ptr<Clipboard> make_clipboard();

}  // namespace tessarix::platform
