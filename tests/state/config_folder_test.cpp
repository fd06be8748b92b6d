// Tests of the configuration folder lookup, the desktop identifier file and the atomic whole-file
// writes, against real files in a private temporary folder.
#include "state/config_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace tessarix::state {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigDirVariables[] = {"TESSARIX_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"};

// Sets the variables config_dir() reads and puts the previous values back afterwards, so the
// tests neither see nor disturb the environment of the person running them.
class ScopedEnvironment {
 public:
  ScopedEnvironment() {
    for (const char* name : kConfigDirVariables) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) put(name.c_str(), value);
  }

  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

using testing_support::contents_of;
using testing_support::names_in;
using testing_support::permission_bits;
using testing_support::put_file;
using testing_support::ScopedUmask;

bool is_fresh_desktop_id(const std::string& id) {
  static const std::regex kForm("^[0-9a-f]{32}$");
  return std::regex_match(id, kForm);
}

// Each test gets its own folder, pointed at by TESSARIX_CONFIG_DIR, removed afterwards.
class ConfigFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ScopedEnvironment::put("TESSARIX_CONFIG_DIR", folder_.string()); }

  ScopedEnvironment environment_;
  testing_support::TempFolder temp_{"config-folder"};
  fs::path folder_ = temp_.path();
};

// --- config_dir ---------------------------------------------------------------------------

struct ConfigDirCase {
  const char* name;
  std::optional<std::string> explicit_folder;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::optional<fs::path> expected;
};

TEST(ConfigDir, FollowsTheEnvironmentOnEveryCall) {
  const ConfigDirCase cases[] = {
      // Taken as written: no normalisation, no "Quillmarsh" appended, XDG ignored.
      {"explicit wins", "/srv/a/../tess/", "/xdg", "/home/u", fs::path("/srv/a/../tess/")},
      {"explicit empty", "", "/xdg", "/home/u", fs::path()},
      {"xdg", std::nullopt, "/xdg/conf", "/home/u", fs::path("/xdg/conf/Quillmarsh")},
      {"home only", std::nullopt, std::nullopt, "/home/u", fs::path("/home/u/.config/Quillmarsh")},
      {"empty xdg", std::nullopt, "", "/home/u", fs::path("/home/u/.config/Quillmarsh")},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"empty home", std::nullopt, "", "", std::nullopt},
  };
  ScopedEnvironment environment;
  // Running the rows one after another in one process also shows that nothing is cached.
  for (const auto& c : cases) {
    ScopedEnvironment::put("TESSARIX_CONFIG_DIR", c.explicit_folder);
    ScopedEnvironment::put("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnvironment::put("HOME", c.home);
    EXPECT_EQ(config_dir(), c.expected) << c.name;
  }
}

// --- desktop_id ---------------------------------------------------------------------------

TEST(DesktopIdCharacters, AcceptsOnlyHyphenDigitsAndAsciiLetters) {
  const std::string base = "0123456789abcde";  // 15 acceptable bytes
  EXPECT_FALSE(is_acceptable_desktop_id(base));
  EXPECT_FALSE(is_acceptable_desktop_id(""));
  EXPECT_TRUE(is_acceptable_desktop_id(std::string(16, '-')));
  EXPECT_TRUE(is_acceptable_desktop_id(std::string(4096, 'Z')));
  for (const char c : std::string("-09AZaz")) {
    EXPECT_TRUE(is_acceptable_desktop_id(base + c)) << c;
  }
  // The neighbours of every accepted range, and bytes that are not ASCII.
  for (const char c : std::string(",./:@[`{ _\t\x7f\xc3\x80")) {
    EXPECT_FALSE(is_acceptable_desktop_id(base + c)) << static_cast<int>(c);
  }
}

struct StoredIdCase {
  const char* name;
  std::optional<std::string> stored;  // none: no file
  std::optional<std::string> kept;    // none: replaced by a fresh identifier
};

using DesktopIdTest = ConfigFolderTest;

TEST_F(DesktopIdTest, KeepsAnAcceptableFileAndReplacesAnyOther) {
  const StoredIdCase cases[] = {
      {"padded 16 hex", "  0123456789abcdef  \n", "0123456789abcdef"},
      {"mixed case", "AbCd-1234-EfGh-5678", "AbCd-1234-EfGh-5678"},
      {"crlf", "\t0123456789ABCDEF\r\n", "0123456789ABCDEF"},
      {"unicode spaces", "\u00a0\u30000123456789abcdef\u2028", "0123456789abcdef"},
      {"long", std::string(200, 'q'), std::string(200, 'q')},
      {"15 hex", "0123456789abcde", std::nullopt},
      {"15 hex padded", "   0123456789abcde   \n", std::nullopt},
      {"inner space", "01234567 89abcdef", std::nullopt},
      {"underscore", "01234567_89abcdef", std::nullopt},
      {"non-ascii letter", "01234567\u00e989abcdef", std::nullopt},
      {"broken utf-8", std::string("\xff") + "0123456789abcdef", std::nullopt},
      {"empty", "", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  const fs::path file = folder_ / "desktop-id";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.stored) put_file(file, *c.stored);

    const std::string id = desktop_id();
    if (c.kept) {
      EXPECT_EQ(id, *c.kept);
      EXPECT_EQ(contents_of(file), *c.stored);  // not rewritten
      continue;
    }
    EXPECT_TRUE(is_fresh_desktop_id(id)) << id;
    EXPECT_EQ(contents_of(file), id);  // written back, no line break
    EXPECT_EQ(desktop_id(), id);       // and found again
  }
}

TEST_F(DesktopIdTest, CreatesTheFolderWithItsParents) {
  const fs::path nested = folder_ / "a" / "b";
  ScopedEnvironment::put("TESSARIX_CONFIG_DIR", nested.string());
  const std::string id = desktop_id();
  EXPECT_EQ(contents_of(nested / "desktop-id"), id);
}

TEST_F(DesktopIdTest, WithoutAFolderEveryCallIsFresh) {
  ScopedEnvironment::put("TESSARIX_CONFIG_DIR", std::nullopt);
  ScopedEnvironment::put("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnvironment::put("HOME", std::nullopt);
  const std::string first = desktop_id();
  const std::string second = desktop_id();
  EXPECT_TRUE(is_fresh_desktop_id(first)) << first;
  EXPECT_TRUE(is_fresh_desktop_id(second)) << second;
  EXPECT_NE(first, second);
}

TEST_F(DesktopIdTest, AFailedWriteIsReportedAndAFreshIdAnswered) {
  // A regular file where a folder should be: neither the folder nor desktop-id can be made.
  put_file(folder_ / "blocker", "x");
  const fs::path unusable = folder_ / "blocker" / "config";
  ScopedEnvironment::put("TESSARIX_CONFIG_DIR", unusable.string());

  ::testing::internal::CaptureStderr();
  const std::string first = desktop_id();
  const std::string second = desktop_id();
  const std::string printed = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(is_fresh_desktop_id(first)) << first;
  EXPECT_NE(first, second);  // nothing was kept between the calls
  const std::string line = "[quillmarsh] failed to persist desktop identity at " +
                           (unusable / "desktop-id").string() + ": " +
                           io_error_text(std::error_code(ENOTDIR, std::system_category())) + "\n";
  EXPECT_EQ(printed, line + line);
}

// --- write_file_atomically ------------------------------------------------------------------

// Records the names that appear in and leave one folder. A failed write removes its temporary
// file before returning, so this is the only way to see the name it used.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_FROM | IN_DELETE), 0)
        << std::strerror(errno);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch() { ::close(fd_); }

  struct Events {
    std::vector<std::string> created, renamed_away, deleted;
  };

  // The kernel queues the events during the calls themselves, so all of them are there already.
  Events take() {
    Events events;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return events;
      for (ssize_t at = 0; at < got;) {
        inotify_event header;
        std::memcpy(&header, buffer + at, sizeof header);
        const char* name = buffer + at + sizeof header;
        const std::string text(name, ::strnlen(name, header.len));
        if (header.mask & IN_CREATE) events.created.push_back(text);
        if (header.mask & IN_MOVED_FROM) events.renamed_away.push_back(text);
        if (header.mask & IN_DELETE) events.deleted.push_back(text);
        at += static_cast<ssize_t>(sizeof header + header.len);
      }
    }
  }

 private:
  int fd_;
};

// "{stem}.{hyphenated lower-case v4 uuid}.tmp"
bool is_temporary_name_for(const std::string& name, const std::string& stem) {
  static const std::regex kUuidTmp(
      "\\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.tmp$");
  return name.starts_with(stem) && std::regex_match(name.substr(stem.size()), kUuidTmp);
}

using PrivateFolderTest = ConfigFolderTest;

TEST_F(PrivateFolderTest, IsMadeForItsOwnerAloneWhateverTheUmaskAndSoIsEachFolderOnTheWay) {
  for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0077}, mode_t{0177}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const ScopedUmask scoped(mask);
    const fs::path ancestor = folder_ / ("mask-" + std::to_string(mask));
    ASSERT_TRUE(runtime::make_private_folder(ancestor / "outer" / "config"));
    EXPECT_EQ(permission_bits(ancestor / "outer" / "config"), 0700u);
    EXPECT_EQ(permission_bits(ancestor / "outer"), 0700u);
    EXPECT_EQ(permission_bits(ancestor), 0700u);
    // The configuration folder's first creator at start names it with a trailing slash too.
    ASSERT_TRUE(runtime::make_private_folder(ancestor / "slashed/"));
    EXPECT_EQ(permission_bits(ancestor / "slashed"), 0700u);
  }
}

TEST_F(PrivateFolderTest, AnExistingFolderKeepsItsModeAndAFileInItsPlaceIsAnError) {
  const fs::path shared = folder_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  EXPECT_TRUE(runtime::make_private_folder(shared));
  EXPECT_EQ(permission_bits(shared), 0755u);
  EXPECT_TRUE(runtime::make_private_folder(""));

  put_file(folder_ / "blocker", "x");
  const auto blocked = runtime::make_private_folder(folder_ / "blocker");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
  EXPECT_FALSE(runtime::make_private_folder(folder_ / "blocker" / "config"));
}

TEST_F(DesktopIdTest, AMissingConfigurationFolderIsMadePrivateUnderAnOpenUmask) {
  const ScopedUmask scoped(0000);
  const fs::path nested = folder_ / "open" / "config";
  ScopedEnvironment::put("TESSARIX_CONFIG_DIR", nested.string());
  desktop_id();
  EXPECT_EQ(permission_bits(nested), 0700u);
  EXPECT_EQ(permission_bits(folder_ / "open"), 0700u);
  EXPECT_EQ(permission_bits(nested / "desktop-id"), 0600u);
}

TEST_F(PrivateFolderTest, FilesWrittenDirectlyGetTheirModeWhateverTheUmaskAndKeepAnOldOne) {
  struct Case {
    runtime::FileReach reach;
    mode_t made;
  };
  for (const Case c : {Case{runtime::FileReach::owner_only, 0600},
                       Case{runtime::FileReach::everyone_reads, 0644}}) {
    for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0077}, mode_t{0277}}) {
      SCOPED_TRACE(std::to_string(mask) + " " + std::to_string(c.made));
      const ScopedUmask scoped(mask);
      const fs::path file =
          folder_ / ("direct-" + std::to_string(mask) + "-" + std::to_string(c.made));
      ASSERT_TRUE(runtime::write_file_directly(file, "first", c.reach));
      EXPECT_EQ(permission_bits(file), c.made);
      EXPECT_EQ(contents_of(file), "first");
      ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
      ASSERT_TRUE(runtime::write_file_directly(file, "2", c.reach));
      EXPECT_EQ(permission_bits(file), 0640u) << "an existing file keeps its mode";
      EXPECT_EQ(contents_of(file), "2");
    }
  }
}

using WriteFileAtomicallyTest = ConfigFolderTest;

TEST_F(WriteFileAtomicallyTest, ReplacesTheTargetWholeWithAPrivateFile) {
  const fs::path target = folder_ / "paired-devices.json";
  put_file(target, "old contents that are longer than the new ones");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

  const std::string contents("[\n  {\"a\": 1}\n]\0\xff", 16);
  ASSERT_TRUE(write_file_atomically(target, contents).has_value());

  EXPECT_EQ(contents_of(target), contents);
  EXPECT_EQ(permission_bits(target), 0600u);
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"paired-devices.json"});
  EXPECT_EQ(read_whole_file(target), contents);
}

TEST_F(WriteFileAtomicallyTest, TheReplacementIsPrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0000}, mode_t{0277}}) {
    const ScopedUmask scoped(mask);
    const fs::path target = folder_ / ("store-" + std::to_string(mask) + ".json");
    ASSERT_TRUE(write_file_atomically(target, "{}"));
    EXPECT_EQ(permission_bits(target), 0600u) << mask;
  }
}

TEST_F(WriteFileAtomicallyTest, TemporaryFileReplacesTheExtensionWithAFreshUuid) {
  struct NameCase {
    const char* target;
    const char* stem;
  };
  const NameCase cases[] = {
      {"paired-devices.json", "paired-devices"},
      {"transport-identity-key.der", "transport-identity-key"},
      {"archive.tar.gz", "archive.tar"},
      {"no-extension", "no-extension"},  // gets "." and the name appended
      {".hidden", ".hidden"},            // a leading dot starts no extension
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const fs::path target = folder_ / c.target;
    FolderWatch watch(folder_);
    ASSERT_TRUE(write_file_atomically(target, "first").has_value());
    ASSERT_TRUE(write_file_atomically(target, "second").has_value());
    const auto events = watch.take();

    ASSERT_EQ(events.created.size(), 2u);
    EXPECT_TRUE(is_temporary_name_for(events.created[0], c.stem)) << events.created[0];
    EXPECT_TRUE(is_temporary_name_for(events.created[1], c.stem)) << events.created[1];
    EXPECT_NE(events.created[0], events.created[1]);  // each write has its own file
    EXPECT_EQ(events.renamed_away, events.created);   // and it became the target
    EXPECT_EQ(contents_of(target), "second");
    fs::remove(target);
  }
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(WriteFileAtomicallyTest, AFailedRenameLeavesTheTargetAndRemovesTheTemporaryFile) {
  // A non-empty folder cannot be replaced by a file; everything before the rename succeeds.
  const fs::path target = folder_ / "paired-devices.json";
  fs::create_directory(target);
  put_file(target / "kept", "still here");

  FolderWatch watch(folder_);
  const auto written = write_file_atomically(target, "new");
  const auto events = watch.take();

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::error_code(EISDIR, std::system_category()));
  ASSERT_EQ(events.created.size(), 1u);
  EXPECT_TRUE(is_temporary_name_for(events.created[0], "paired-devices")) << events.created[0];
  EXPECT_EQ(events.deleted, events.created);
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"paired-devices.json"});
  EXPECT_EQ(contents_of(target / "kept"), "still here");
}

TEST_F(WriteFileAtomicallyTest, AMissingFolderIsAnErrorAndIsNotCreated) {
  const fs::path target = folder_ / "missing" / "deck-profiles.json";
  const auto written = write_file_atomically(target, "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::error_code(ENOENT, std::system_category()));
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(WriteFileAtomicallyTest, AConcurrentReaderSeesOnlyWholeVersions) {
  constexpr std::size_t kSize = 1 << 20;
  constexpr int kRewrites = 40;
  constexpr int kMinReads = 20;
  constexpr int kMaxReads = 100000;
  const std::string version_a(kSize, 'a');
  const std::string version_b(kSize, 'b');
  const fs::path target = folder_ / "deck-profiles.json";
  ASSERT_TRUE(write_file_atomically(target, version_a).has_value());

  std::atomic<bool> writer_done = false;
  int failed_writes = 0;
  std::thread writer([&] {
    for (int i = 0; i < kRewrites; ++i) {
      if (!write_file_atomically(target, i % 2 == 0 ? version_b : version_a)) ++failed_writes;
    }
    writer_done = true;
  });

  int reads = 0;
  int torn_reads = 0;
  for (; reads < kMaxReads; ++reads) {
    if (reads >= kMinReads && writer_done) break;
    const auto got = read_whole_file(target);
    if (!got || (*got != version_a && *got != version_b)) ++torn_reads;
  }
  writer.join();

  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
  EXPECT_EQ(contents_of(target), version_a);  // the last of an even number of rewrites
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"deck-profiles.json"});
}

// --- what interrupted writes leave behind -------------------------------------------------------

using OrphanedTemporariesTest = ConfigFolderTest;

constexpr std::string_view kUuid = "0f8e4c2a-1b3d-4e5f-9a6b-7c8d9e0f1a2b";

TEST(AtomicWriteTemporaryNames, AreTheStemAFreshV4UuidAndTmp) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"paired-devices." + std::string(kUuid) + ".tmp", true},
      {"desktop-id." + std::string(kUuid) + ".tmp", true},
      {"." + std::string(kUuid) + ".tmp", true},
      {"paired-devices.json", false},
      {"paired-devices.tmp", false},
      {"paired-devices" + std::string(kUuid) + ".tmp", false},  // no dot before the uuid
      {"x.0F8E4C2A-1B3D-4E5F-9A6B-7C8D9E0F1A2B.tmp", false},    // upper case
      {"x.0f8e4c2a-1b3d-1e5f-9a6b-7c8d9e0f1a2b.tmp", false},    // version 1
      {"x.0f8e4c2a-1b3d-4e5f-7a6b-7c8d9e0f1a2b.tmp", false},    // another variant
      {"x.0f8e4c2a-1b3d-4e5f-9a6b-7c8d9e0f1a2.tmp", false},     // a digit short
      {"x.0f8e4c2a1b3d-4e5f-9a6b-7c8d9e0f1a2b-.tmp", false},    // dashes moved
      {"x." + std::string(kUuid) + ".tmp.json", false},
      {"data-protection.key.0123456789abcdef.tmp", false},
  };
  for (const auto& [name, expected] : names) {
    EXPECT_EQ(runtime::is_atomic_write_temporary(name), expected) << name;
  }
}

TEST_F(OrphanedTemporariesTest, OnlyThisUsersUnlockedTemporaryFilesAreRemoved) {
  const auto temporary = [](std::string_view stem) {
    return std::string(stem) + "." + std::string(kUuid) + ".tmp";
  };
  put_file(folder_ / temporary("paired-devices"), "[half");
  put_file(folder_ / temporary("deck-profiles"), "");
  put_file(folder_ / "paired-devices.json", "[]");
  put_file(folder_ / "notes.tmp", "kept");
  fs::create_directory(folder_ / temporary("folder"));
  put_file(folder_ / "target", "not to be touched");
  fs::create_symlink(folder_ / "target", folder_ / temporary("link"));
  // A write still under way holds its temporary file locked.
  put_file(folder_ / temporary("live"), "{");
  const int live = ::open((folder_ / temporary("live")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    put_file(folder_ / temporary("stranger"), "theirs");
    ASSERT_EQ(::chown((folder_ / temporary("stranger")).c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(runtime::remove_orphaned_temporaries(folder_), 2u);
  ::close(live);
  std::set<std::string> kept = {"paired-devices.json", "notes.tmp",
                                temporary("folder"),   "target",
                                temporary("link"),     temporary("live")};
  if (as_root) kept.insert(temporary("stranger"));
  EXPECT_EQ(names_in(folder_), kept);
  EXPECT_EQ(contents_of(folder_ / "target"), "not to be touched");
  EXPECT_EQ(runtime::remove_orphaned_temporaries(folder_ / "absent"), 0u);
}

TEST_F(OrphanedTemporariesTest, AStartUpCleanUpNeverTakesALiveWritesFile) {
  // Another process starting on the same folder cleans up while this one writes its stores.
  constexpr int kWrites = 300;
  const fs::path target = folder_ / "paired-devices.json";
  std::atomic<bool> writing = true;
  std::thread cleaning([&] {
    while (writing) (void)runtime::remove_orphaned_temporaries(folder_);
  });
  int failed = 0;
  for (int k = 0; k < kWrites; ++k) {
    if (!write_file_atomically(target, "[" + std::to_string(k) + "]")) ++failed;
  }
  writing = false;
  cleaning.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(contents_of(target), "[" + std::to_string(kWrites - 1) + "]");
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"paired-devices.json"});
}

TEST(XdgBaseFolder, IsTheAbsoluteVariableElseBelowAnAbsoluteHome) {
  struct Case {
    const char* value;
    const char* home;
    std::optional<fs::path> folder;
  };
  const std::vector<Case> cases = {
      {"/state", "/home/u", fs::path("/state")},
      {nullptr, "/home/u", fs::path("/home/u/.local/state")},
      {"", "/home/u", fs::path("/home/u/.local/state")},
      {"relative/state", "/home/u", fs::path("/home/u/.local/state")},
      {nullptr, "relative-home", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"/state", nullptr, fs::path("/state")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::xdg_base_folder(c.value, c.home, ".local/state"), c.folder)
        << (c.value ? c.value : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

// --- read_whole_file --------------------------------------------------------------------------

using ReadWholeFileTest = ConfigFolderTest;

TEST_F(ReadWholeFileTest, AnswersTheOperatingSystemError) {
  const auto missing = read_whole_file(folder_ / "absent.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(io_error_text(missing.error()), std::strerror(ENOENT));

  const auto folder = read_whole_file(folder_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), runtime::FileRefusal::not_a_regular_file);
}

// A Unix socket bound at `path`; the caller closes the descriptor.
int bound_unix_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// A FIFO without a writer would hold a blocking read for ever (the test would then run into its
// time limit); what is no regular file is refused at once, also behind a link.
TEST_F(ReadWholeFileTest, RefusesWhatIsNoRegularFileWithoutWaiting) {
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  const int socket_fd = bound_unix_socket(folder_ / "socket");
  fs::create_directory(folder_ / "folder");
  fs::create_symlink(folder_ / "fifo", folder_ / "link-to-fifo");
  fs::create_symlink("/dev/zero", folder_ / "link-to-device");
  struct Case {
    const char* name;
    std::error_code error;
  };
  const std::error_code refused = runtime::FileRefusal::not_a_regular_file;
  // A socket cannot even be opened as a file.
  for (const Case& c : {Case{"fifo", refused}, Case{"folder", refused},
                        Case{"link-to-fifo", refused}, Case{"link-to-device", refused},
                        Case{"socket", std::error_code(ENXIO, std::system_category())}}) {
    SCOPED_TRACE(c.name);
    const auto read = read_whole_file(folder_ / c.name);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
    EXPECT_NE(read.error(), std::errc::no_such_file_or_directory) << "taken as unreadable";
  }
  EXPECT_EQ(io_error_text(refused), "not a regular file");
  ::close(socket_fd);
  put_file(folder_ / "regular", "kept");
  fs::create_symlink(folder_ / "regular", folder_ / "link-to-regular");
  EXPECT_EQ(read_whole_file(folder_ / "link-to-regular"), "kept");
}

// Sparse: a gigabyte costs the disk nothing, and reading it whole would cost the memory a
// gigabyte.
TEST_F(ReadWholeFileTest, RefusesAFileLargerThanItsLimitUnread) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool read;
  };
  const fs::path file = folder_ / "store.json";
  for (const Case c : {Case{std::size_t{1} << 30, runtime::kStoreFileLimit, false},
                       Case{runtime::kStoreFileLimit + 1, runtime::kStoreFileLimit, false},
                       Case{runtime::kStoreFileLimit, runtime::kStoreFileLimit, true},
                       Case{101, 100, false}, Case{100, 100, true}, Case{0, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.size) + " of " + std::to_string(c.limit));
    put_file(file, "");
    fs::resize_file(file, c.size);
    const auto read = read_whole_file(file, c.limit);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(read->size(), c.size);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), runtime::FileRefusal::over_size_limit);
  }
}

TEST_F(ReadWholeFileTest, AStoreFileThatIsRefusedIsSaidInOneLogLine) {
  ASSERT_EQ(::mkfifo((folder_ / "paired-devices.json").c_str(), 0600), 0);
  put_file(folder_ / "deck-profiles.json", "");
  fs::resize_file(folder_ / "deck-profiles.json", runtime::kStoreFileLimit + 1);
  put_file(folder_ / "privacy.json", "{}");

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_store_file(folder_ / "paired-devices.json").has_value());
  EXPECT_FALSE(read_store_file(folder_ / "deck-profiles.json").has_value());
  EXPECT_FALSE(read_store_file(folder_ / "absent.json").has_value());
  EXPECT_EQ(read_store_file(folder_ / "privacy.json"), "{}");
  const std::string printed = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(printed, "[quillmarsh] " + (folder_ / "paired-devices.json").string() +
                         " is not read: not a regular file\n[quillmarsh] " +
                         (folder_ / "deck-profiles.json").string() +
                         " is not read: larger than its size limit of " +
                         std::to_string(runtime::kStoreFileLimit) + " bytes\n");
}

// --- writes over what is not the file ---------------------------------------------------------

using WritesOverOtherFilesTest = ConfigFolderTest;

// A direct write goes into a regular file only: it never follows a link to write the link's
// target, and it never waits on a FIFO or empties what is not a file.
TEST_F(WritesOverOtherFilesTest, ADirectWriteRefusesALinkAndAnythingButARegularFile) {
  const fs::path outside = folder_ / "elsewhere";
  put_file(outside, "not to be touched");
  fs::create_symlink(outside, folder_ / "link");
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder_ / "folder");
  struct Case {
    const char* name;
    std::error_code error;
  };
  for (const Case& c : {Case{"link", std::error_code(ELOOP, std::system_category())},
                        Case{"fifo", std::error_code(ENXIO, std::system_category())},
                        Case{"folder", std::error_code(EISDIR, std::system_category())}}) {
    SCOPED_TRACE(c.name);
    const auto written = runtime::write_file_directly(folder_ / c.name, "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), c.error);
  }
  EXPECT_EQ(contents_of(outside), "not to be touched");
  EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
  EXPECT_TRUE(fs::is_fifo(folder_ / "fifo"));
}

TEST_F(WritesOverOtherFilesTest, AnAtomicWriteReplacesALinkOrAFifoAndLeavesTheLinksTarget) {
  const fs::path outside = folder_ / "elsewhere";
  put_file(outside, "not to be touched");
  fs::create_symlink(outside, folder_ / "link");
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "fifo"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file_atomically(folder_ / name, "new").has_value());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / name)));
    EXPECT_EQ(contents_of(folder_ / name), "new");
  }
  EXPECT_EQ(contents_of(outside), "not to be touched");
}

TEST_F(WritesOverOtherFilesTest, AnAtomicWriteForEveryoneIsReadableByAllWhateverTheUmask) {
  const ScopedUmask strict(0077);
  const fs::path target = folder_ / "70-rule.rules";
  ASSERT_TRUE(write_file_atomically(target, "rule\n", runtime::FileReach::everyone_reads));
  EXPECT_EQ(permission_bits(target), 0644u);
  EXPECT_EQ(names_in(folder_), std::set<std::string>{"70-rule.rules"});
}

// Whatever is in desktop-id's place, the identifier is answered at once and kept in a regular
// file; a link's target is never written.
TEST_F(DesktopIdTest, AFifoOrALinkInItsPlaceIsReplacedAndNotWaitedOn) {
  const fs::path file = folder_ / "desktop-id";
  const fs::path outside = folder_ / "elsewhere";
  for (const char* kind : {"fifo", "link"}) {
    SCOPED_TRACE(kind);
    fs::remove(file);
    put_file(outside, "not to be touched");
    if (kind == std::string_view("fifo")) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink(outside, file);
    }
    ::testing::internal::CaptureStderr();
    const std::string id = desktop_id();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_fresh_desktop_id(id)) << id;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(contents_of(file), id);
    EXPECT_EQ(desktop_id(), id);
    EXPECT_EQ(contents_of(outside), "not to be touched");
  }
}

TEST_F(ReadWholeFileTest, ReadsAnEmptyFile) {
  put_file(folder_ / "empty", "");
  EXPECT_EQ(read_whole_file(folder_ / "empty"), std::string());
}

}  // namespace
}  // namespace tessarix::state
