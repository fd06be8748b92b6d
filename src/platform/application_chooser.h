// Asking the user for a file and reading an icon by name, for the application picker: the dialog
// and the icon theme belong to the desktop's toolkit, which owns the window. Nothing here knows
// what a desktop entry holds; that is the picker's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::platform {

struct FileChoice {
  std::string title;
  std::filesystem::path folder;               // the folder the dialog opens on
  std::vector<std::filesystem::path> places;  // further folders offered beside it
  std::string filter_name;                    // the first filter; "All files" follows it
  std::vector<std::string> patterns;          // e.g. "*.desktop"
};

class ApplicationChooser {
 public:
  virtual ~ApplicationChooser() = default;
  // Shows the dialog and waits for the user: the chosen file, or none when they cancelled.
  // Fails with a sentence when no dialog can be shown. Blocking; never on the toolkit's thread.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> choose_file(
      const FileChoice& choice) = 0;
  // The icon `name` (a name of the icon theme, or a file path) drawn at `size` pixels as PNG
  // bytes; none when there is no such icon. Blocking.
  virtual std::optional<std::vector<std::uint8_t>> icon_png(std::string_view name, int size) = 0;
};

}  // namespace tessarix::platform
