// computer-layout.json and the store behind it: the load's three outcomes and the texts it
// remembers, saves that keep file and memory when they fail, and the reset as the way out.
#include "computer_link/arrangement_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "computer_link/arrangement_geometry.h"
#include "test_files.h"

namespace tessarix::computer_link::arrangement_store_test {
namespace {

using records::ComputerLayout;
using records::ComputerPlacement;
namespace fs = std::filesystem;

constexpr std::string_view kEmptyFile = "{\n  \"computers\": []\n}";

ComputerPlacement placed(const std::string& id, double x) {
  return ComputerPlacement{
      .id = id, .name = "Desk " + id, .x = x, .y = 0, .width = 1, .height = 1, .enabled = true};
}

// A row of computers to the right of this one, each touching the one before.
ComputerLayout row_of(int count) {
  ComputerLayout layout;
  for (int i = 0; i < count; ++i)
    layout.computers.push_back(placed("c" + std::to_string(i), i + 1));
  return layout;
}

using testing_support::ScopedEnv;

class ArrangementStoreTest : public ::testing::Test {
 protected:
  // A configuration folder that does not exist yet: the first save makes it.
  fs::path config() const { return folder_.path() / "config"; }
  fs::path file() const { return config() / "computer-layout.json"; }
  void write_file(std::string_view text) {
    fs::create_directories(config());
    testing_support::put_file(file(), text);
  }
  std::string file_text() const { return testing_support::contents_of(file()); }

  testing_support::TempFolder folder_;
  ScopedEnv config_{"TESSARIX_CONFIG_DIR", config().string()};
};

TEST_F(ArrangementStoreTest, NoFileStartsEmptyAndTheFirstSaveMakesFolderAndFile) {
  auto store = load_computer_layout();
  EXPECT_EQ(store->path(), file());
  EXPECT_EQ(computer_layout_snapshot(*store).value(), ComputerLayout{});
  EXPECT_FALSE(fs::exists(config()));  // the load never writes

  const ComputerLayout next = row_of(2);
  EXPECT_EQ(store_computer_layout(*store, next).value(), next);
  EXPECT_EQ(computer_layout_snapshot(*store).value(), next);
  EXPECT_EQ(file_text(), records::write_computer_layout_pretty(next));
  // What was written reads back as the same arrangement.
  EXPECT_EQ(computer_layout_snapshot(*load_computer_layout()).value(), next);
}

TEST_F(ArrangementStoreTest, AnUnusableFileIsRememberedUntilAResetWritesTheEmptyArrangement) {
  struct Case {
    const char* name;
    std::string text;
    bool prefixed;  // the reader's refusal, else the arrangement rule's own words
  };
  const Case cases[] = {
      {"empty", "", true},
      {"not json", "computers", true},
      {"trailing text", R"({"computers": []} and more)", true},
      {"wrong type", R"({"computers": {}})", true},
      {"repeated key", R"({"computers": [{"id":"a","id":"b","name":"n","x":1,"y":0}]})", true},
      {"six placements", records::write_computer_layout_pretty(row_of(6)), false},
      {"out of bounds", R"({"computers": [{"id":"a","name":"n","x":40,"y":0}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.text);
    auto store = load_computer_layout();
    const auto error = computer_layout_snapshot(*store);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().starts_with(kSavedLayoutUnreadable), c.prefixed) << error.error();
    if (!c.prefixed) {
      EXPECT_EQ(
          error.error(),
          validate_computer_layout(records::parse_computer_layout_file(c.text).value()).error());
    }
    EXPECT_EQ(arrangement_in_memory(*store), ComputerLayout{});
    // A valid save answers the remembered text and leaves the file alone.
    EXPECT_EQ(store_computer_layout(*store, row_of(1)).error(), error.error());
    EXPECT_EQ(file_text(), c.text);

    ASSERT_TRUE(reset_computer_layout(*store));
    EXPECT_EQ(file_text(), kEmptyFile);
    EXPECT_EQ(computer_layout_snapshot(*store).value(), ComputerLayout{});
    EXPECT_TRUE(store_computer_layout(*store, row_of(1)));
  }
}

TEST_F(ArrangementStoreTest, AFileThatCannotBeReadGivesTheSystemsText) {
  fs::create_directories(file());  // a folder where the file should be
  const auto error = computer_layout_snapshot(*load_computer_layout());
  ASSERT_FALSE(error);
  EXPECT_TRUE(error.error().starts_with(kSavedLayoutUnreadable)) << error.error();
  EXPECT_GT(error.error().size(), kSavedLayoutUnreadable.size());
}

TEST_F(ArrangementStoreTest, ARefusedOrFailedSaveChangesNeitherFileNorMemory) {
  auto store = load_computer_layout();
  const ComputerLayout kept = row_of(1);
  ASSERT_TRUE(store_computer_layout(*store, kept));
  const std::string before = file_text();

  ComputerLayout overlapping = kept;
  overlapping.computers.push_back(placed("c9", 1));
  EXPECT_EQ(store_computer_layout(*store, overlapping).error(),
            validate_computer_layout(overlapping).error());
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(computer_layout_snapshot(*store).value(), kept);

  // The file's place taken by a folder: the write fails with the system's words.
  fs::remove(file());
  fs::create_directories(file() / "inside");
  const auto failed = store_computer_layout(*store, row_of(2));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(computer_layout_snapshot(*store).value(), kept);
  EXPECT_FALSE(reset_computer_layout(*store));
}

TEST_F(ArrangementStoreTest, WithoutAConfigurationFolderLoadAndChangesSayDifferentTexts) {
  const ScopedEnv no_config{"TESSARIX_CONFIG_DIR", std::nullopt};
  const ScopedEnv no_xdg{"XDG_CONFIG_HOME", std::nullopt};
  const ScopedEnv no_home{"HOME", std::nullopt};
  auto store = load_computer_layout();
  EXPECT_EQ(store->path(), std::nullopt);
  EXPECT_EQ(computer_layout_snapshot(*store).error(), "Configuration directory unavailable");
  EXPECT_EQ(store_computer_layout(*store, row_of(1)).error(),
            "Configuration directory unavailable");
  EXPECT_EQ(reset_computer_layout(*store).error(), "configuration directory unavailable");
  EXPECT_EQ(computer_layout_snapshot(*store).error(), "Configuration directory unavailable");
}

TEST_F(ArrangementStoreTest, SavesAndResetsWithoutARememberedErrorButWithABadPath) {
  ComputerLayoutStore folderless(std::nullopt, {}, std::nullopt);
  EXPECT_EQ(store_computer_layout(folderless, row_of(1)).error(),
            "configuration directory unavailable");
  ComputerLayoutStore bare(fs::path("computer-layout.json"), {}, std::nullopt);
  EXPECT_EQ(store_computer_layout(bare, row_of(1)).error(), kInvalidLayoutPath);
  EXPECT_EQ(reset_computer_layout(bare).error(), kInvalidLayoutPath);
}

}  // namespace
}  // namespace tessarix::computer_link::arrangement_store_test
