// The computer's clipboard text: read it and replace it. Consent, the size limit and echo
// suppression live above this layer; a backend only translates. Clipboard text is the user's
// data: no backend logs it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, none when it holds no text; the system's text when it cannot be read.
  virtual std::expected<std::optional<std::string>, std::string> read_text() = 0;
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  // A short name for logs and status: "standin".
  virtual std::string_view backend_name() const = 0;
};

// This platform's clipboard. On Linux this is the stand-in clipboard: owning an X selection needs
// a window that answers every paste request, and a headless machine has no display at all.
std::shared_ptr<Clipboard> make_clipboard();

}  // namespace tessarix::platform
