// value -> text -> value is the identity, in both text layouts, over a seeded random corpus.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "records/json_reader.h"
#include "records/json_writer.h"

namespace tessarix::records {
namespace {

class CorpusGenerator {
 public:
  explicit CorpusGenerator(std::uint32_t seed) : rng_(seed) {}

  JsonValue value(int depth) {
    const int pick = static_cast<int>(rng_() % (depth >= 6 ? 7u : 9u));
    switch (pick) {
      case 0:
        return JsonValue();
      case 1:
        return JsonValue(rng_() % 2 == 0);
      case 2:
        return JsonValue(static_cast<std::uint64_t>(rng_()) << (rng_() % 33));
      case 3:
        return JsonValue(-static_cast<std::int64_t>(rng_() % 1000000007) - 1);
      case 4:
        return JsonValue(finite_double());
      case 5:
      case 6:
        return JsonValue(text());
      case 7: {
        JsonArray items;
        const std::size_t n = rng_() % 5;
        for (std::size_t k = 0; k < n; ++k) items.push_back(value(depth + 1));
        return JsonValue(std::move(items));
      }
      default: {
        JsonObject object;
        const std::size_t n = rng_() % 5;
        for (std::size_t k = 0; k < n; ++k) object.insert(text(), value(depth + 1));
        return JsonValue(std::move(object));
      }
    }
  }

 private:
  double finite_double() {
    for (;;) {
      // Random bit patterns reach subnormals, huge exponents and every digit count.
      const std::uint64_t bits = (static_cast<std::uint64_t>(rng_()) << 32) | rng_();
      const double d = std::bit_cast<double>(bits);
      if (std::isfinite(d)) return rng_() % 4 == 0 ? std::round(d) : d;
    }
  }

  std::string text() {
    static constexpr std::string_view kPieces[] = {"a",
                                                   "Z",
                                                   "\"",
                                                   "\\",
                                                   "/",
                                                   "\n",
                                                   "\t",
                                                   "\x01",
                                                   "\x1f",
                                                   "\x7f",
                                                   "\xc3\xa9",
                                                   "\xe2\x82\xac",
                                                   "\xf0\x9f\x98\x80",
                                                   " ",
                                                   "key"};
    std::string out;
    const std::size_t n = rng_() % 6;
    for (std::size_t k = 0; k < n; ++k) out += kPieces[rng_() % std::size(kPieces)];
    return out;
  }

  std::mt19937 rng_;
};

TEST(JsonRoundTrip, RandomCorpusInBothLayouts) {
  CorpusGenerator gen(20261215);
  for (int k = 0; k < 2000; ++k) {
    const JsonValue original = gen.value(0);
    const std::string compact = to_compact_text(original);
    auto back = parse_json_value_bytes(compact);
    ASSERT_TRUE(back) << compact << ": " << back.error().to_string();
    ASSERT_EQ(*back, original) << compact;
    // Writing again gives the same bytes, so nothing drifts (-0.0 and 0.0 included).
    ASSERT_EQ(to_compact_text(*back), compact);
    auto from_indented = parse_json_value_bytes(to_indented_text(original));
    ASSERT_TRUE(from_indented);
    ASSERT_EQ(to_compact_text(*from_indented), compact);
  }
}

}  // namespace
}  // namespace tessarix::records
