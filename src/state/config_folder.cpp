// The configuration folder and the desktop identifier kept in it.
#include "state/config_folder.h"

#include <cstdlib>
#include <utility>

#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/random.h"

namespace tessarix::state {
namespace {

constexpr std::string_view kDesktopIdFileName = "desktop-id";
constexpr std::string_view kAppFolderName = "Quillmarsh";
constexpr std::size_t kMinDesktopIdLength = 16;

// White space as Unicode defines it (the White_Space property), recognised by its UTF-8 bytes;
// the *_length helpers answer its byte length at either end of a text, 0 when none. Trimming the
// Unicode set rather than only ASCII keeps an identifier that an editor framed with, say, a
// no-break space. A byte of broken UTF-8 is never white space, so it stays in the trimmed text and
// makes it unacceptable.
bool is_ascii_white_space(unsigned char byte) {
  return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

bool is_two_byte_white_space(unsigned char lead, unsigned char second) {
  return lead == 0xC2 && (second == 0x85 || second == 0xA0);  // U+0085, U+00A0
}

bool is_three_byte_white_space(unsigned char lead, unsigned char second, unsigned char third) {
  if (lead == 0xE1) return second == 0x9A && third == 0x80;  // U+1680
  if (lead == 0xE3) return second == 0x80 && third == 0x80;  // U+3000
  if (lead != 0xE2) return false;
  if (second == 0x81) return third == 0x9F;  // U+205F
  if (second != 0x80) return false;
  // U+2000..U+200A, U+2028, U+2029, U+202F
  return (third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF;
}

std::size_t leading_white_space_length(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  if (is_ascii_white_space(at(0))) return 1;
  if (text.size() >= 2 && is_two_byte_white_space(at(0), at(1))) return 2;
  if (text.size() >= 3 && is_three_byte_white_space(at(0), at(1), at(2))) return 3;
  return 0;
}

std::size_t trailing_white_space_length(std::string_view text) {
  const auto from_end = [&](std::size_t back) {
    return static_cast<unsigned char>(text[text.size() - back]);
  };
  if (text.empty()) return 0;
  if (is_ascii_white_space(from_end(1))) return 1;
  if (text.size() >= 2 && is_two_byte_white_space(from_end(2), from_end(1))) return 2;
  if (text.size() >= 3 && is_three_byte_white_space(from_end(3), from_end(2), from_end(1))) {
    return 3;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t length = leading_white_space_length(text)) text.remove_prefix(length);
  while (const std::size_t length = trailing_white_space_length(text)) text.remove_suffix(length);
  return text;
}

bool is_desktop_id_character(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string new_desktop_id() {
  return runtime::new_uuid_v4_or_stop().simple();
}

// Empty counts as unset for the XDG and HOME variables, as the XDG base-directory rules say;
// a relative ".config" below the working folder would scatter state wherever we were started.
const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (const char* explicit_folder = std::getenv("TESSARIX_CONFIG_DIR")) {
    return std::filesystem::path(explicit_folder);
  }
  // This is the Linux build: the user's application-data folder is the XDG configuration home.
  // The one platform decision of this lookup is made here, by the build, and nowhere above.
  if (const char* xdg_config_home = non_empty_env("XDG_CONFIG_HOME")) {
    return std::filesystem::path(xdg_config_home) / kAppFolderName;
  }
  if (const char* home = non_empty_env("HOME")) {
    return std::filesystem::path(home) / ".config" / kAppFolderName;
  }
  return std::nullopt;
}

bool is_acceptable_desktop_id(std::string_view trimmed) {
  if (trimmed.size() < kMinDesktopIdLength) return false;
  for (const char c : trimmed) {
    if (!is_desktop_id_character(c)) return false;
  }
  return true;
}

std::expected<std::string, std::error_code> read_store_file(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file);
  if (bytes) return bytes;
  if (bytes.error() == runtime::FileRefusal::not_a_regular_file) {
    runtime::logf("{} is not read: not a regular file", runtime::log_escaped(file.string()));
  } else if (bytes.error() == runtime::FileRefusal::over_size_limit) {
    runtime::logf("{} is not read: larger than its size limit of {} bytes",
                  runtime::log_escaped(file.string()), runtime::kStoreFileLimit);
  }
  return bytes;
}

std::string desktop_id() {
  const std::optional<std::filesystem::path> folder = config_dir();
  // Nothing can be kept, so every call answers a different identifier.
  if (!folder) return new_desktop_id();

  const std::filesystem::path file = *folder / kDesktopIdFileName;
  if (const auto stored = read_store_file(file)) {
    const std::string_view trimmed = trim_white_space(*stored);
    if (is_acceptable_desktop_id(trimmed)) return std::string(trimmed);
  }

  std::string fresh = new_desktop_id();
  // A failure here shows up, with its reason, as the failed write below.
  (void)runtime::make_private_folder(*folder);
  // Replaced whole, never written through: a link at the name stays off its target, and a FIFO
  // or other such file in its place is replaced instead of waited on.
  if (const auto written = runtime::write_file_atomically(file, fresh); !written) {
    runtime::logf("failed to persist desktop identity at {}: {}",
                  runtime::log_escaped(file.string()), runtime::io_error_text(written.error()));
  }
  return fresh;
}

}  // namespace tessarix::state
