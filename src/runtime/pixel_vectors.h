// The compiler's generic vectors as the picture conversions use them: a vector of any lane type
// and width, and constant vectors made lane by lane. A conversion written over a width that is a
// template parameter is instantiated once per instruction set of its multi-versioned row function,
// each with the width of that set's registers (a wider vector than the registers would be split,
// and g++ then lowers its shuffles one lane at a time). The lane layouts they rely on are the
// little-endian ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// Their helpers pass and return vectors by value. g++ warns that 32-byte vectors are passed
// differently with and without AVX, which cannot matter to functions that are only evaluated while
// compiling or always inlined into one version of a row function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tessarix::runtime::pixel_vectors {

template <class Lane, std::size_t Bytes>
struct VectorOf {
  using type [[gnu::vector_size(Bytes)]] = Lane;
};

// `Bytes` bytes of `Lane` values, one per lane.
template <class Lane, std::size_t Bytes>
using Vector = typename VectorOf<Lane, Bytes>::type;

template <std::size_t Bytes>
using U8s = Vector<std::uint8_t, Bytes>;
template <std::size_t Bytes>
using U16s = Vector<std::uint16_t, Bytes>;
template <std::size_t Bytes>
using I16s = Vector<std::int16_t, Bytes>;
template <std::size_t Bytes>
using U32s = Vector<std::uint32_t, Bytes>;
template <std::size_t Bytes>
using U64s = Vector<std::uint64_t, Bytes>;

// A vector (or integer) read from unaligned bytes. Forced inline, as every helper of a conversion
// step is: a call in the step would pass its vectors in memory.
template <class Value>
[[gnu::always_inline]] inline Value load_bytes(const std::uint8_t* bytes) {
  Value value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The vector whose lane i is lane_at(i).
template <class Lane, std::size_t Bytes, class LaneAt>
constexpr Vector<Lane, Bytes> lanes_from(LaneAt lane_at) {
  return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
    return Vector<Lane, Bytes>{static_cast<Lane>(lane_at(Index))...};
  }
  (std::make_index_sequence<Bytes / sizeof(Lane)>{});
}

}  // namespace tessarix::runtime::pixel_vectors

#pragma GCC diagnostic pop
