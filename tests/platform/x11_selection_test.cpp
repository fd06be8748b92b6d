// The X selection's display-free decisions: which offered target is read, the running size bound
// of an incoming transfer, and the Latin-1 form of STRING both ways.
#include "platform/linux/x11_selection.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tessarix::platform::x11 {
namespace {

constexpr unsigned long kUtf8String = 300;
constexpr unsigned long kMimeUtf8 = 301;
constexpr unsigned long kString = 31;
constexpr unsigned long kTargets = 302;
constexpr unsigned long kPng = 303;

constexpr std::array<KnownTextTarget, 3> kKnown = {{{kUtf8String, TextEncoding::utf8},
                                                    {kMimeUtf8, TextEncoding::utf8},
                                                    {kString, TextEncoding::latin1}}};

TEST(X11Selection, TheBestOfferedTextTargetIsChosen) {
  struct Case {
    std::vector<unsigned long> offered;
    std::optional<unsigned long> chosen;
  };
  const Case cases[] = {
      {{kTargets, kString, kMimeUtf8, kUtf8String}, kUtf8String},  // order of offer is no rank
      {{kTargets, kString, kMimeUtf8}, kMimeUtf8},
      {{kString}, kString},
      {{kTargets, kPng}, std::nullopt},  // a picture only
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_text_target(c.offered, kKnown);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.offered.size();
    if (chosen) {
      EXPECT_EQ(chosen->atom, *c.chosen);
    }
  }
  EXPECT_EQ(find_text_target(kString, kKnown)->encoding, TextEncoding::latin1);
  EXPECT_FALSE(find_text_target(kPng, kKnown));
}

TEST(X11Selection, TheBoundRefusesBeforeCountingAndHoldsAcrossChunks) {
  IncomingBound whole(100);
  EXPECT_FALSE(whole.admit(101));
  EXPECT_EQ(whole.admitted(), 0u) << "a refused piece is not counted";
  EXPECT_TRUE(whole.admit(100));
  EXPECT_FALSE(whole.admit(1));

  IncomingBound chunks(100);
  EXPECT_TRUE(chunks.can_fit(100));
  EXPECT_FALSE(chunks.can_fit(101)) << "an announced lower bound above the limit";
  EXPECT_TRUE(chunks.admit(60));
  EXPECT_FALSE(chunks.can_fit(41));
  EXPECT_FALSE(chunks.admit(41));
  EXPECT_TRUE(chunks.admit(40));
  EXPECT_EQ(chunks.admitted(), 100u);
  EXPECT_TRUE(chunks.admit(0)) << "the empty chunk that ends a transfer";
}

TEST(X11Selection, StringIsLatin1BothWays) {
  struct Case {
    std::string_view utf8;
    std::string_view latin1;
  };
  const Case both_ways[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xc3\xbf", "caf\xe9 \xff"},
      {"", ""},
  };
  for (const auto& c : both_ways) {
    EXPECT_EQ(latin1_to_utf8(c.latin1), c.utf8);
    EXPECT_EQ(utf8_to_latin1(c.utf8), c.latin1);
  }
  // What Latin-1 lacks, and bytes that are no UTF-8, become '?', one per character or byte.
  EXPECT_EQ(utf8_to_latin1("a\xe2\x9c\x93z"), "a?z");
  EXPECT_EQ(utf8_to_latin1("\xf0\x9f\x98\x80"), "?");
  EXPECT_EQ(utf8_to_latin1("a\xffz\xc3"), "a?z?");
}

}  // namespace
}  // namespace tessarix::platform::x11
