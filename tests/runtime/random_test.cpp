// UUID layout and text forms, and what a failing random source turns into.
#define OPENSSL_SUPPRESS_DEPRECATED  // RAND_set_rand_method is the way to make RAND_bytes fail
#include "runtime/random.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <set>

namespace tessarix::runtime {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

TEST(LowerHex, TwoDigitsPerByteInOrder) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(to_lower_hex(bytes), "000fa0ff5c");
  EXPECT_EQ(to_lower_hex({}), "");
}

TEST(Uuid, TextFormsPlaceEveryByte) {
  Uuid uuid;
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    uuid.bytes[i] = static_cast<std::uint8_t>(i * 0x11);
  }
  EXPECT_EQ(uuid.hyphenated(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(uuid.simple(), "00112233445566778899aabbccddeeff");
}

TEST(Uuid, FreshOnesAreVersion4WithRfcVariantAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto uuid = new_uuid_v4();
    ASSERT_TRUE(uuid) << uuid.error();
    const auto text = uuid->hyphenated();
    ASSERT_THAT(text, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                   "[0-9a-f]{12}"));
    EXPECT_EQ(uuid->simple().size(), 32u);
    EXPECT_THAT(uuid->simple(), Not(HasSubstr("-")));
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(new_uuid_v4_or_stop().hyphenated().size(), 36u);
}

// A generator without a bytes function: RAND_bytes then fails with an OpenSSL error.
class FailingRandomSource : public testing::Test {
 protected:
  void SetUp() override {
    // The default generator must exist before it is swapped out, or OpenSSL's clean-up at exit
    // leaks while it builds one.
    std::uint8_t warm_up[1];
    ASSERT_TRUE(fill_random(warm_up));
    ASSERT_EQ(RAND_set_rand_method(&kBroken), 1);
  }
  void TearDown() override { RAND_set_rand_method(RAND_OpenSSL()); }

  static constexpr RAND_METHOD kBroken{};
};

TEST_F(FailingRandomSource, ReportsOpenSslErrorText) {
  std::uint8_t bytes[16]{};
  const auto filled = fill_random(bytes);
  ASSERT_FALSE(filled);
  EXPECT_THAT(filled.error(), StartsWith("error:"));

  const auto uuid = new_uuid_v4();
  ASSERT_FALSE(uuid);
  EXPECT_EQ(uuid.error(), filled.error()) << "each failure reports its own error, not a stale one";
}

TEST_F(FailingRandomSource, UuidOrStopStopsTheProgram) {
  EXPECT_EXIT(new_uuid_v4_or_stop(), testing::ExitedWithCode(1),
              "^could not retrieve random bytes for uuid: error:.+\n$");
}

}  // namespace
}  // namespace tessarix::runtime
