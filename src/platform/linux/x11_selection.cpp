// The display-free decisions of the X selection transfers.
#include "platform/linux/x11_selection.h"

#include <algorithm>

#include "records/text_decoding.h"

namespace tessarix::platform::x11 {

std::optional<KnownTextTarget> choose_text_target(std::span<const unsigned long> offered,
                                                  std::span<const KnownTextTarget> known) {
  for (const KnownTextTarget& candidate : known) {
    if (std::ranges::find(offered, candidate.atom) != offered.end()) return candidate;
  }
  return std::nullopt;
}

std::optional<KnownTextTarget> find_text_target(unsigned long target,
                                                std::span<const KnownTextTarget> known) {
  const auto found = std::ranges::find(known, target, &KnownTextTarget::atom);
  if (found == known.end()) return std::nullopt;
  return *found;
}

bool IncomingBound::admit(std::size_t bytes) {
  if (!can_fit(bytes)) return false;
  admitted_ += bytes;
  return true;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto scalar = records::decode_utf8_scalar(text, at);
    if (!scalar) {
      // One '?' for the byte that starts no sequence; what follows is read afresh.
      out.push_back('?');
      ++at;
      continue;
    }
    out.push_back(scalar->code <= 0xFF ? static_cast<char>(scalar->code) : '?');
    at += scalar->length;
  }
  return out;
}

}  // namespace tessarix::platform::x11
