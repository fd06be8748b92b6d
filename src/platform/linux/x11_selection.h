// What reading and serving an X selection decide without a display: which of the offered targets
// carries the text, the running size bound of an incoming transfer, and the two encodings of
// text targets (UTF-8, and STRING's ISO Latin-1). The X11 clipboard applies them to real atoms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarix::platform::x11 {

// How a text target encodes its bytes.
enum class TextEncoding : std::uint8_t { utf8, latin1 };

// One text target this side knows, by its atom.
struct KnownTextTarget {
  unsigned long atom = 0;
  TextEncoding encoding = TextEncoding::utf8;
};

// The first of `known` (best first) that the owner offers among `offered`; none when the owner
// offers no text (an image only, for example).
std::optional<KnownTextTarget> choose_text_target(std::span<const unsigned long> offered,
                                                  std::span<const KnownTextTarget> known);

// The known target that `target` names, when it is one.
std::optional<KnownTextTarget> find_text_target(unsigned long target,
                                                std::span<const KnownTextTarget> known);

// The size bound of one incoming transfer, checked before each piece is read: a whole property,
// the lower bound an incremental transfer announces, then each of its chunks.
class IncomingBound {
 public:
  explicit IncomingBound(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Counts `bytes` more when the total stays within the bound; false (nothing counted) when not.
  bool admit(std::size_t bytes);
  // Whether a transfer that announces at least `bytes` can fit at all.
  bool can_fit(std::size_t bytes) const { return bytes <= max_bytes_ - admitted_; }
  std::size_t admitted() const { return admitted_; }

 private:
  std::size_t max_bytes_;
  std::size_t admitted_ = 0;
};

// ISO Latin-1 (STRING) to UTF-8, and back; a character that Latin-1 lacks, or a malformed UTF-8
// sequence, becomes '?'.
std::string latin1_to_utf8(std::string_view text);
std::string utf8_to_latin1(std::string_view text);

}  // namespace tessarix::platform::x11
