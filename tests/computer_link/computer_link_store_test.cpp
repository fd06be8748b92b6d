// computer-links.json and the store behind it: which files are refused whole, what a save writes
// (mode, protected tokens), the changes that keep the old list when they fail, and the store's
// questions about stored computers.
#include "computer_link/computer_link_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/standin/standin_data_protection.h"
#include "records/record.h"
#include "test_files.h"

namespace computer_link_store_test {
namespace {

using tessarix::computer_link::ComputerLinkStore;
using tessarix::platform::StandinDataProtection;
using tessarix::records::ComputerLayout;
using tessarix::records::ComputerPlacement;
using tessarix::records::StoredComputerLink;
namespace cl = tessarix::computer_link;
namespace fs = std::filesystem;

StoredComputerLink link(std::string id, std::string address = "10.0.0.2") {
  return StoredComputerLink{id, "Desk " + id, std::move(address), std::string(64, 'a'),
                            "token-of-" + id + std::string(32, 't')};
}

std::vector<StoredComputerLink> links_named(std::initializer_list<const char*> ids) {
  std::vector<StoredComputerLink> links;
  for (const char* id : ids) links.push_back(link(id));
  return links;
}

// An environment variable set for one test and put back afterwards.
using tessarix::testing_support::ScopedEnv;

class ComputerLinkStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return folder_.path() / "computer-links.json"; }
  // The links as plain JSON, tokens unprotected: how a file written before protection looks.
  void write_file(const std::vector<StoredComputerLink>& links) {
    tessarix::testing_support::put_file(file(), tessarix::records::to_indented_json(links));
  }
  void write_file(std::string_view text) { tessarix::testing_support::put_file(file(), text); }
  std::string file_text() const { return tessarix::testing_support::contents_of(file()); }
  std::shared_ptr<ComputerLinkStore> load() { return cl::load_computer_links(protection_); }

  tessarix::testing_support::TempFolder folder_;
  ScopedEnv config_{"TESSARIX_CONFIG_DIR", folder_.path().string()};
  std::shared_ptr<StandinDataProtection> protection_ = std::make_shared<StandinDataProtection>();
};

TEST_F(ComputerLinkStoreTest, NoFileAndAnEmptyArrayAreAnEmptyListWithoutError) {
  auto missing = load();
  EXPECT_EQ(missing->path(), file());
  EXPECT_EQ(cl::computer_store_error(*missing), std::nullopt);
  EXPECT_EQ(cl::computer_links_snapshot(*missing).value(), std::vector<StoredComputerLink>{});
  EXPECT_FALSE(fs::exists(file()));

  write_file("[]");
  auto empty = load();
  EXPECT_EQ(cl::computer_store_error(*empty), std::nullopt);
  EXPECT_TRUE(cl::list_computer_links(*empty).empty());
}

TEST_F(ComputerLinkStoreTest, OneBadRecordRefusesTheWholeFile) {
  struct Case {
    const char* name;
    std::function<void(std::vector<StoredComputerLink>&)> spoil;
  };
  const Case cases[] = {
      {"six records", [](auto& links) { links.push_back(link("f")); }},
      {"duplicate id", [](auto& links) { links[3].id = links[1].id; }},
      {"empty id", [](auto& links) { links[0].id.clear(); }},
      {"31-byte token", [](auto& links) { links[2].token = std::string(31, 'k'); }},
      {"63-digit fingerprint", [](auto& links) { links[1].fingerprint = std::string(63, 'b'); }},
      {"65-digit fingerprint", [](auto& links) { links[1].fingerprint = std::string(65, 'b'); }},
      {"address with a port", [](auto& links) { links[4].address = "10.0.0.2:4180"; }},
      {"bracketed IPv6", [](auto& links) { links[4].address = "[fe80::1]"; }},
      {"IPv6 with a zone", [](auto& links) { links[4].address = "fe80::1%eth0"; }},
      {"untrimmed address", [](auto& links) { links[4].address = " 10.0.0.2"; }},
      {"host name", [](auto& links) { links[4].address = "desk.local"; }},
      {"leading zero", [](auto& links) { links[4].address = "10.0.0.02"; }},
  };
  for (const Case& c : cases) {
    auto links = links_named({"a", "b", "c", "d", "e"});
    c.spoil(links);
    write_file(links);
    auto store = load();
    EXPECT_EQ(cl::computer_store_error(*store), std::string(cl::kSavedLinksInvalid)) << c.name;
    EXPECT_EQ(cl::computer_links_snapshot(*store).error(), cl::kSavedLinksInvalid) << c.name;
    EXPECT_TRUE(cl::list_computer_links(*store).empty()) << c.name;
    EXPECT_EQ(cl::find_computer_link(*store, "a"), std::nullopt) << c.name;
  }
}

TEST_F(ComputerLinkStoreTest, RecordsAtTheLimitsAreKeptInFileOrder) {
  auto links = links_named({"e", "d", "c", "b", "a"});
  links[0].address = "fe80::1";
  links[1].address = "::ffff:10.0.0.2";
  links[2].token = std::string(32, 'k');
  links[3].name.clear();                        // names are not checked
  links[4].fingerprint = std::string(64, 'z');  // nor the fingerprint's characters
  write_file(links);
  auto store = load();
  EXPECT_EQ(cl::computer_store_error(*store), std::nullopt);
  EXPECT_EQ(cl::list_computer_links(*store), links);
}

TEST_F(ComputerLinkStoreTest, AnUnreadableFileIsRememberedUntilClearedWithAnEmptyArray) {
  const char* files[] = {
      "not json",
      "[] trailing",
      R"({"id":"a"})",
      R"([{"id":"a","name":"n","address":"10.0.0.2","fingerprint":"f"}])",
      R"([{"id":"a","id":"b","name":"n","address":"10.0.0.2","fingerprint":"f","token":"t"}])",
      R"([{"id":"a","name":"n","address":"10.0.0.2","fingerprint":"f","token":7}])",
  };
  for (const char* text : files) {
    write_file(text);
    auto store = load();
    const auto error = cl::computer_store_error(*store);
    ASSERT_TRUE(error) << text;
    EXPECT_TRUE(error->starts_with(cl::kSavedLinksUnreadable)) << *error;
    EXPECT_GT(error->size(), cl::kSavedLinksUnreadable.size()) << text;
    EXPECT_EQ(cl::remove_computer_link(*store, "a").error(), *error);
    EXPECT_EQ(file_text(), text);  // refusing never rewrites the file

    ASSERT_TRUE(cl::clear_computer_links(*store)) << text;
    EXPECT_EQ(cl::computer_store_error(*store), std::nullopt);
    EXPECT_EQ(cl::computer_links_snapshot(*store).value(), std::vector<StoredComputerLink>{});
    EXPECT_EQ(file_text(), "[]");
  }
}

TEST_F(ComputerLinkStoreTest, AFileThatCannotBeReadGivesTheSystemsText) {
  fs::create_directory(file());  // a folder where the file should be
  auto store = load();
  const auto error = cl::computer_store_error(*store);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with(cl::kSavedLinksUnreadable)) << *error;
  EXPECT_GT(error->size(), cl::kSavedLinksUnreadable.size());
}

TEST_F(ComputerLinkStoreTest, SavedFileIsPrivateAndHoldsNoTokenInClear) {
  const ScopedEnv nested{"TESSARIX_CONFIG_DIR", (folder_.path() / "config" / "deeper").string()};
  auto store = load();
  const auto links = links_named({"a", "b"});
  for (const auto& each : links) ASSERT_TRUE(cl::store_computer_link(*store, each));

  const fs::path saved = folder_.path() / "config" / "deeper" / "computer-links.json";
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(saved.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string text = tessarix::testing_support::contents_of(saved);
  for (const auto& each : links) {
    EXPECT_EQ(text.find(each.token), std::string::npos) << text;
    EXPECT_NE(text.find(StandinDataProtection::marker_form(each.token)), std::string::npos);
  }
  EXPECT_LT(text.find("\"id\": \"a\""), text.find("\"id\": \"b\""));

  auto again = load();
  EXPECT_EQ(cl::computer_store_error(*again), std::nullopt);
  EXPECT_EQ(cl::list_computer_links(*again), links);
}

TEST_F(ComputerLinkStoreTest, RemovingWritesTheOthersAndAnUnknownIdTouchesNothing) {
  write_file(links_named({"a", "b", "c"}));
  auto store = load();
  const std::string before = file_text();

  EXPECT_EQ(cl::remove_computer_link(*store, "B").error(), cl::kLinkedComputerNotFound);
  EXPECT_EQ(file_text(), before);

  ASSERT_TRUE(cl::remove_computer_link(*store, "b"));
  EXPECT_EQ(cl::list_computer_links(*store), links_named({"a", "c"}));
  EXPECT_EQ(cl::list_computer_links(*load()), links_named({"a", "c"}));
}

TEST_F(ComputerLinkStoreTest, AFailedSaveKeepsTheFileAndTheListInMemory) {
  write_file(links_named({"a", "b"}));
  auto store = load();
  const std::string before = file_text();
  protection_->fail_protect_with(tessarix::platform::ProtectError{
      tessarix::platform::ProtectError::Kind::key_unavailable, "the key file cannot be read"});

  EXPECT_EQ(cl::remove_computer_link(*store, "a").error(), "the key file cannot be read");
  EXPECT_EQ(cl::store_computer_link(*store, link("c")).error(), "the key file cannot be read");
  EXPECT_EQ(cl::list_computer_links(*store), links_named({"a", "b"}));
  EXPECT_EQ(file_text(), before);
}

TEST_F(ComputerLinkStoreTest, AFailedClearKeepsTheRememberedError) {
  write_file("not json");
  auto store = load();
  const auto error = cl::computer_store_error(*store);
  ASSERT_TRUE(error);
  // The configuration folder turns into a file: nothing can be written beneath it any more.
  fs::remove_all(folder_.path());
  tessarix::testing_support::put_file(folder_.path(), "in the folder's place");
  const auto cleared = cl::clear_computer_links(*store);
  ASSERT_FALSE(cleared);
  EXPECT_FALSE(cleared.error().empty());
  EXPECT_EQ(cl::computer_store_error(*store), error);
  EXPECT_EQ(cl::computer_links_snapshot(*store).error(), *error);
}

TEST_F(ComputerLinkStoreTest, SaveRefusesMissingAndFolderlessPaths) {
  StandinDataProtection protection;
  const auto links = links_named({"a"});
  EXPECT_EQ(cl::save_computer_links(std::nullopt, links, protection).error(),
            "configuration directory unavailable");
  EXPECT_EQ(cl::save_computer_links(fs::path("computer-links.json"), links, protection).error(),
            cl::kInvalidComputerLinksPath);
  tessarix::testing_support::put_file(folder_.path() / "blocker", "a file, not a folder");
  const auto blocked = cl::save_computer_links(folder_.path() / "blocker" / "computer-links.json",
                                               links, protection);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
}

TEST_F(ComputerLinkStoreTest, WithoutAConfigurationFolderLoadAndSaveSayDifferentTexts) {
  const ScopedEnv no_config{"TESSARIX_CONFIG_DIR", std::nullopt};
  const ScopedEnv no_xdg{"XDG_CONFIG_HOME", std::nullopt};
  const ScopedEnv no_home{"HOME", std::nullopt};
  auto store = load();
  EXPECT_EQ(store->path(), std::nullopt);
  EXPECT_EQ(cl::computer_store_error(*store), "Configuration directory unavailable");
  EXPECT_EQ(cl::clear_computer_links(*store).error(), "configuration directory unavailable");
}

TEST_F(ComputerLinkStoreTest, PairingReplacesInPlaceAndStopsAtFiveComputers) {
  auto store = load();
  for (const char* id : {"a", "b", "c", "d", "e"})
    ASSERT_TRUE(cl::store_computer_link(*store, link(id)));
  EXPECT_FALSE(cl::has_room_for_computer_link(*store, "f"));
  EXPECT_TRUE(cl::has_room_for_computer_link(*store, "c"));
  EXPECT_EQ(cl::store_computer_link(*store, link("f")).error(), cl::kComputerLinkLimitReached);
  EXPECT_EQ(cl::kComputerLinkLimitReached, "You can link up to 5 computers");

  StoredComputerLink again = link("c", "fe80::2");
  again.token = std::string(40, 'n');
  ASSERT_TRUE(cl::store_computer_link(*store, again));
  const auto links = cl::list_computer_links(*load());
  ASSERT_EQ(links.size(), 5u);
  EXPECT_EQ(links[2], again);
  EXPECT_EQ(cl::find_computer_link(*store, "c"), again);
  EXPECT_EQ(cl::find_computer_link(*store, "C"), std::nullopt);
}

TEST_F(ComputerLinkStoreTest, LayoutHoldsOnlyLinkedComputersWhenEveryPlacementIsStored) {
  const auto placement = [](const char* id) { return ComputerPlacement{id, id, 1, 0, 1, 1, true}; };
  struct Case {
    std::vector<StoredComputerLink> stored;
    ComputerLayout layout;
    bool expected;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{}, {{placement("a")}}, false},
      {links_named({"a", "b"}), {{placement("b")}}, true},
      {links_named({"a", "b"}), {{placement("a"), placement("b")}}, true},
      {links_named({"a", "b"}), {{placement("a"), placement("c")}}, false},
      {links_named({"a"}), {{placement("A")}}, false},
  };
  for (const Case& c : cases) {
    write_file(c.stored);
    auto store = load();
    EXPECT_EQ(cl::layout_has_only_linked_computers(*store, c.layout), c.expected)
        << c.stored.size() << " stored, " << c.layout.computers.size() << " placed";
  }
}

TEST_F(ComputerLinkStoreTest, NoTokenReachesALogLine) {
  auto links = links_named({"a", "b"});
  links.push_back(link("c", "not an address"));
  ::testing::internal::CaptureStderr();
  write_file(links);
  auto refused = load();
  (void)cl::clear_computer_links(*refused);
  auto store = load();
  (void)cl::store_computer_link(*store, links[0]);
  (void)cl::store_computer_link(*store, links[1]);
  (void)cl::remove_computer_link(*store, "a");
  (void)cl::computer_links_snapshot(*store);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  for (const auto& each : links) EXPECT_EQ(logged.find(each.token), std::string::npos) << logged;
}

}  // namespace
}  // namespace computer_link_store_test
