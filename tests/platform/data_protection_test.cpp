// Per-user data protection: the Linux key-file backend on real files in a private temporary folder,
// the plain-text fallback for values stored before protection, and the stand-in's model.
#include "platform/data_protection.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/key_file_data_protection.h"
#include "platform/standin/standin_data_protection.h"

namespace tessarix::platform {

void PrintTo(const DataProtectionRequest& request, std::ostream* out) {
  *out << (request.verb == DataProtectionRequest::Verb::protect ? "protect(" : "unprotect(")
       << ::testing::PrintToString(request.argument) << ")";
}

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Optional;

constexpr std::string_view kToken = "8f14e45fceea167a5a36dedd4bea2543";
constexpr std::string_view kBase64Characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

std::string read_file(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream(path, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Printable, and free of the two characters a JSON string would have to escape.
bool can_stand_in_json_string(std::string_view text) {
  for (const char c : text) {
    if (c < 0x21 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// A private folder per test, so tests may run in parallel processes; removed afterwards.
class KeyFileDataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TESSARIX_TEST_TMP");
    const fs::path parent =
        base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = parent / ("platform-" + std::to_string(::getpid()) + "-" + test->test_suite_name() +
                      "-" + test->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }

  void TearDown() override { fs::remove_all(root_); }

  // Below folders that do not exist yet, as on a user's first run.
  fs::path key_path(std::string_view user = "user") const {
    return root_ / user / "data" / "tessarix" / "data-protection.key";
  }

  fs::path root_;
};

TEST_F(KeyFileDataProtectionTest, RoundTripsValuesOfEveryShape) {
  const std::vector<std::string> values = {
      "",
      "x",
      std::string(kToken),
      "obs password with \"quotes\", a \\ and a\nline break",
      std::string("\0\x01\xff binary", 10),
      std::string(5000, 'k'),
  };
  KeyFileDataProtection protection(key_path());
  for (const auto& value : values) {
    SCOPED_TRACE(::testing::PrintToString(value));
    const auto stored = protection.protect(value);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_TRUE(stored->starts_with(kKeyFileProtectedPrefix));
    EXPECT_TRUE(can_stand_in_json_string(*stored)) << *stored;
    EXPECT_THAT(protection.unprotect(*stored), Optional(value));
  }
}

TEST_F(KeyFileDataProtectionTest, SameTextProtectsDifferentlyEachTimeAndNeverInClear) {
  KeyFileDataProtection protection(key_path());
  const auto first = protection.protect(kToken);
  const auto second = protection.protect(kToken);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& stored : {*first, *second}) {
    EXPECT_THAT(stored, Not(HasSubstr(kToken)));
    EXPECT_THAT(protection.unprotect(stored), Optional(std::string(kToken)));
  }
}

TEST_F(KeyFileDataProtectionTest, RefusesTextsItDidNotProtect) {
  KeyFileDataProtection protection(key_path());
  const auto stored = protection.protect(kToken);
  ASSERT_TRUE(stored);
  const std::string body = stored->substr(kKeyFileProtectedPrefix.size());
  const std::vector<std::string> refused = {
      std::string(kToken),                              // a plain token from an old file
      "",                                               //
      "tpx1:",                                          // nothing sealed
      "tpx1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // sealed under no key at all
      "tpx1:" + body.substr(0, 36),                     // valid base64, shorter than nonce + tag
      "tpx1:" + body + " ",                             // white space is not base64
      "tpx1: " + body,                                  //
      "tpx1:" + body + "====",                          //
      "TPX1:" + body,                                   // the prefix is exact
      "tpx2:" + body,                                   // a layout this version does not know
      body,                                             // no prefix at all
      "standin:" + body,                                // another backend's form
  };
  for (const auto& text : refused) {
    EXPECT_EQ(protection.unprotect(text), std::nullopt) << text;
  }
}

// Every character is replaced by every other base64 character, so changes that touch only the
// unused low bits of the last digit are refused too. Plains of 1, 2 and 3 bytes seal to 29, 30 and
// 31 bytes: base64 with one, no and two padding characters.
TEST_F(KeyFileDataProtectionTest, RefusesEveryChangedCharacterAndEveryTruncation) {
  KeyFileDataProtection protection(key_path());
  for (const std::string_view plain : {"a", "ab", "abc"}) {
    const auto stored = protection.protect(plain);
    ASSERT_TRUE(stored);
    for (std::size_t i = 0; i < stored->size(); ++i) {
      for (const char replacement : kBase64Characters) {
        if (replacement == (*stored)[i]) continue;
        std::string changed = *stored;
        changed[i] = replacement;
        EXPECT_EQ(protection.unprotect(changed), std::nullopt)
            << "changed at " << i << ": " << changed;
      }
    }
    for (std::size_t length = 0; length < stored->size(); ++length) {
      EXPECT_EQ(protection.unprotect(stored->substr(0, length)), std::nullopt)
          << *stored << " cut to " << length;
    }
  }
}

TEST_F(KeyFileDataProtectionTest, ValueFromAnotherKeyFileIsRefusedAndReadsAsPlain) {
  KeyFileDataProtection ours(key_path("ours"));
  KeyFileDataProtection theirs(key_path("theirs"));
  const auto stored = theirs.protect(kToken);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(ours.protect("creates our key"));
  EXPECT_EQ(ours.unprotect(*stored), std::nullopt);
  EXPECT_EQ(unprotect_or_plain(ours, *stored), *stored);
}

TEST_F(KeyFileDataProtectionTest, UnprotectOrPlainReadsProtectedAndLegacyValues) {
  KeyFileDataProtection protection(key_path());
  const auto stored = protection.protect(kToken);
  ASSERT_TRUE(stored);
  EXPECT_EQ(unprotect_or_plain(protection, *stored), kToken);
  EXPECT_EQ(unprotect_or_plain(protection, "legacy-plain-token"), "legacy-plain-token");
  EXPECT_EQ(unprotect_or_plain(protection, ""), "");
}

TEST_F(KeyFileDataProtectionTest, KeyFileIsCreatedPrivatelyOnFirstProtectAndShared) {
  const auto path = key_path();
  KeyFileDataProtection first(path);
  // Reading never creates a key: with none, nothing was ever protected for this user.
  EXPECT_EQ(first.unprotect("tpx1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::nullopt);
  EXPECT_FALSE(fs::exists(path.parent_path()));

  const auto stored = first.protect(kToken);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::file_size(path), 32U);
  // No temporary file is left next to the key.
  EXPECT_THAT(folder_entries(path.parent_path()), ElementsAre(path.filename()));

  const std::string key_bytes = read_file(path);
  KeyFileDataProtection second(path);
  EXPECT_THAT(second.unprotect(*stored), Optional(std::string(kToken)));
  const auto stored_by_second = second.protect("second");
  ASSERT_TRUE(stored_by_second);
  EXPECT_THAT(first.unprotect(*stored_by_second), Optional(std::string("second")));
  EXPECT_EQ(read_file(path), key_bytes);
}

TEST_F(KeyFileDataProtectionTest, AnInterruptedCreationLeavesNothingBehindAndTheKeyIsPrivate) {
  const auto path = key_path();
  fs::create_directories(path.parent_path());
  const auto beside = [&](std::string_view name) { return path.parent_path() / name; };
  std::ofstream(beside("data-protection.key.0123456789abcdef.tmp")) << "half a key";
  std::ofstream(beside("data-protection.key.0123456789ABCDEF.tmp")) << "not a name of ours";
  std::ofstream(beside("notes.txt")) << "kept";
  // Another process creating the key at this moment holds its temporary file locked.
  std::ofstream(beside("data-protection.key.fedcba9876543210.tmp")) << "being written";
  const int live =
      ::open(beside("data-protection.key.fedcba9876543210.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  // A umask that takes the owner's own write bit: the key is 0600 all the same.
  const mode_t saved = ::umask(0277);
  KeyFileDataProtection protection(path);
  const auto stored = protection.protect(kToken);
  ::umask(saved);
  ::close(live);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(folder_entries(path.parent_path()),
              ::testing::UnorderedElementsAre(
                  "data-protection.key", "data-protection.key.0123456789ABCDEF.tmp",
                  "data-protection.key.fedcba9876543210.tmp", "notes.txt"));
}

TEST_F(KeyFileDataProtectionTest, ProcessesRacingOnFirstUseAgreeOnOneKey) {
  constexpr int kRacers = 8;
  const auto path = key_path();
  std::vector<std::unique_ptr<KeyFileDataProtection>> racers;
  for (int i = 0; i < kRacers; ++i) racers.push_back(std::make_unique<KeyFileDataProtection>(path));
  std::vector<std::expected<std::string, ProtectError>> stored(kRacers);
  {
    std::latch start(kRacers);
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRacers; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        stored[i] = racers[i]->protect("value " + std::to_string(i));
      });
    }
  }
  for (int i = 0; i < kRacers; ++i) {
    ASSERT_TRUE(stored[i]) << stored[i].error().message;
    for (int reader = 0; reader < kRacers; ++reader) {
      EXPECT_THAT(racers[reader]->unprotect(*stored[i]), Optional("value " + std::to_string(i)));
    }
  }
  EXPECT_THAT(folder_entries(path.parent_path()), ElementsAre(path.filename()));
}

TEST_F(KeyFileDataProtectionTest, KeyFileOfWrongSizeIsAnErrorAndLeftUntouched) {
  KeyFileDataProtection elsewhere(key_path("elsewhere"));
  const auto stored = elsewhere.protect(kToken);
  ASSERT_TRUE(stored);
  for (const std::size_t size : {0, 1, 31, 33, 64}) {
    SCOPED_TRACE(size);
    const auto path = key_path("damaged-" + std::to_string(size));
    const std::string damaged(size, '\x5a');
    write_file(path, damaged);
    KeyFileDataProtection protection(path);

    const auto result = protection.protect(kToken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ProtectError::Kind::key_unavailable);
    EXPECT_THAT(result.error().message, HasSubstr(path.string()));
    EXPECT_EQ(protection.unprotect(*stored), std::nullopt);
    EXPECT_FALSE(protection.protect(kToken)) << "a second attempt must not replace the file";
    EXPECT_EQ(read_file(path), damaged);
  }
}

TEST_F(KeyFileDataProtectionTest, KeyThatCannotBeStoredIsAnErrorNeverPlainText) {
  write_file(root_ / "not-a-folder", "a file where the data folder should be");
  const std::vector<fs::path> unusable = {
      fs::path(),                                                   // no data folder at all
      root_ / "not-a-folder" / "tessarix" / "data-protection.key",  // cannot make the folder
  };
  for (const auto& path : unusable) {
    SCOPED_TRACE(path.string());
    KeyFileDataProtection protection(path);
    const auto result = protection.protect(kToken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ProtectError::Kind::key_unavailable);
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(unprotect_or_plain(protection, kToken), kToken);
  }
}

TEST(DataProtectionKeyPath, FollowsTheXdgDataFolder) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/data/ann", "/home/ann", "/data/ann/tessarix/data-protection.key"},
      {nullptr, "/home/ann", "/home/ann/.local/share/tessarix/data-protection.key"},
      {"", "/home/ann", "/home/ann/.local/share/tessarix/data-protection.key"},
      {"relative/data", "/home/ann", "/home/ann/.local/share/tessarix/data-protection.key"},
      {"/data/ann", nullptr, "/data/ann/tessarix/data-protection.key"},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {nullptr, "relative-home", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = data_protection_key_path(c.xdg_data_home, c.home);
    EXPECT_EQ(path.transform([](const fs::path& p) { return p.string(); }), c.expected)
        << "XDG_DATA_HOME=" << (c.xdg_data_home ? c.xdg_data_home : "(unset)")
        << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

// ---- the stand-in -------------------------------------------------------------------------------

using Verb = DataProtectionRequest::Verb;

TEST(StandinDataProtection, ProtectsToAReadableMarkerAndRecordsEveryRequest) {
  StandinDataProtection standin;
  const auto stored = standin.protect("pw\"1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "standin:70772231");
  EXPECT_EQ(*stored, StandinDataProtection::marker_form("pw\"1"));
  EXPECT_THAT(standin.unprotect(*stored), Optional(std::string("pw\"1")));
  EXPECT_EQ(standin.unprotect("plain"), std::nullopt);

  EXPECT_THAT(standin.requests(),
              ElementsAre(DataProtectionRequest{Verb::protect, "pw\"1"},
                          DataProtectionRequest{Verb::unprotect, "standin:70772231"},
                          DataProtectionRequest{Verb::unprotect, "plain"}));
  standin.clear_requests();
  EXPECT_THAT(standin.requests(), IsEmpty());
}

TEST(StandinDataProtection, RefusesWhatItsMarkerFormCannotBe) {
  StandinDataProtection standin;
  for (const std::string_view text :
       {"standin:7", "standin:zz", "standin:7A", "tpx1:7070", "7070"}) {
    EXPECT_EQ(standin.unprotect(text), std::nullopt) << text;
  }
  EXPECT_THAT(standin.unprotect("standin:"), Optional(std::string()));
}

TEST(StandinDataProtection, ScriptedFailuresAnswerUntilSwitchedOff) {
  StandinDataProtection standin;
  const auto stored = StandinDataProtection::marker_form(kToken);
  const ProtectError locked{ProtectError::Kind::key_unavailable, "the keyring is locked"};

  standin.fail_protect_with(locked);
  standin.fail_unprotect(true);
  const auto refused = standin.protect(kToken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), locked);
  EXPECT_EQ(standin.unprotect(stored), std::nullopt);
  EXPECT_EQ(unprotect_or_plain(standin, stored), stored);

  standin.fail_protect_with(std::nullopt);
  standin.fail_unprotect(false);
  EXPECT_EQ(standin.protect(kToken), stored);
  EXPECT_THAT(standin.unprotect(stored), Optional(std::string(kToken)));

  // Failed requests are recorded like any other.
  EXPECT_EQ(standin.requests().size(), 5U);
  EXPECT_EQ(standin.requests().front(),
            (DataProtectionRequest{Verb::protect, std::string(kToken)}));
}

TEST(StandinDataProtection, RecordsRequestsFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 200;
  StandinDataProtection standin;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&standin, t] {
        for (int i = 0; i < kCallsPerThread; ++i) {
          const auto stored = standin.protect(std::to_string(t * kCallsPerThread + i));
          if (stored) standin.unprotect(*stored);
        }
      });
    }
  }
  EXPECT_EQ(standin.requests().size(), 2U * kThreads * kCallsPerThread);
}

}  // namespace
}  // namespace tessarix::platform
