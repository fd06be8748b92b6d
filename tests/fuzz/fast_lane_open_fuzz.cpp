// The fast-lane opener. Two modes, chosen by the first byte:
// - anything: the header checks and the opener under fixed session keys must refuse or open
//   without fault;
// - 0xA5 then a recipe: a datagram sealed from the recipe must open to its own body, and the
//   same datagram with any one bit changed must be refused.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "transport_security/fast_lane_crypto.h"

namespace {

using namespace tessarix::transport_security;

constexpr std::array<std::uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<std::uint8_t, 4> kNoncePrefix = {0xde, 0xad, 0xbe, 0xef};
constexpr std::array<std::uint8_t, 6> kKinds = {1, 2, 3, 7, 8, 9};

FastLaneCipher& cipher() {
  static FastLaneCipher instance = [] {
    auto made = FastLaneCipher::create();
    if (!made) std::abort();
    return std::move(*made);
  }();
  return instance;
}

const FastLaneKeys kKeys{std::span<const std::uint8_t, 32>(kKey),
                         std::span<const std::uint8_t, 4>(kNoncePrefix)};

void open_anything(std::span<const std::uint8_t> datagram) {
  const auto header = read_fast_lane_header(datagram);
  if (!header) return;
  if (const auto body = cipher().open(*header, datagram, kKeys)) {
    if (body->size != header->body_length) std::abort();
    (void)cipher().reply(*header, kKeys);
  }
}

// Recipe: version bit, kind index, 16 session id bytes, 8 sequence bytes, a bit position (2
// bytes), then the body.
void seal_and_tamper(std::span<const std::uint8_t> recipe) {
  if (recipe.size() < 1 + 1 + 16 + 8 + 2) return;
  const std::uint8_t version = (recipe[0] & 1) ? 4 : 3;
  const std::uint8_t kind = kKinds[recipe[1] % kKinds.size()];
  FastLaneSessionId session{};
  std::copy_n(recipe.begin() + 2, 16, session.begin());
  std::uint64_t seq = 0;
  for (int i = 0; i < 8; ++i) seq = (seq << 8) | recipe[18 + i];
  const unsigned bit = static_cast<unsigned>(recipe[26]) << 8 | recipe[27];
  const auto body = recipe.subspan(28);

  const auto sealed = cipher().seal(version, kind, session, seq, body, kKeys);
  if (!sealed) return;
  const auto datagram = sealed->view();
  const auto header = read_fast_lane_header(datagram);
  if (!header) std::abort();  // what we seal, we read
  const auto opened = cipher().open(*header, datagram, kKeys);
  if (!opened ||
      !std::equal(opened->view().begin(), opened->view().end(), body.begin(), body.end())) {
    std::abort();
  }

  auto tampered = sealed->bytes;
  tampered[(bit / 8) % sealed->size] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  const std::span<const std::uint8_t> changed(tampered.data(), sealed->size);
  if (const auto changed_header = read_fast_lane_header(changed)) {
    if (cipher().open(*changed_header, changed, kKeys)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (!bytes.empty() && bytes[0] == 0xA5) {
    seal_and_tamper(bytes.subspan(1));
  } else {
    open_anything(bytes);
  }
  return 0;
}
