// The fast-lane offer's text forms; every status record itself is a declaration in the header.
#include "records/status_records.h"

namespace tessarix::records {

std::string standard_base64(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 3 <= bytes.size(); k += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[k]} << 16) |
                                (std::uint32_t{bytes[k + 1]} << 8) | std::uint32_t{bytes[k + 2]};
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  const std::size_t rest = bytes.size() - k;
  if (rest == 0) return out;
  std::uint32_t group = std::uint32_t{bytes[k]} << 16;
  if (rest == 2) group |= std::uint32_t{bytes[k + 1]} << 8;
  out.push_back(kAlphabet[(group >> 18) & 0x3F]);
  out.push_back(kAlphabet[(group >> 12) & 0x3F]);
  out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
  out.push_back('=');
  return out;
}

FastLaneOffer fast_lane_offer_for(std::span<const std::uint8_t, 16> session_id,
                                  std::span<const std::uint8_t, 32> key,
                                  std::span<const std::uint8_t, 4> nonce_prefix) {
  FastLaneOffer offer;
  offer.session_id = standard_base64(session_id);
  offer.key = standard_base64(key);
  offer.nonce_prefix = standard_base64(nonce_prefix);
  return offer;
}

}  // namespace tessarix::records
