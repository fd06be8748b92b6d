// Arrangement sharing: the "computer.layout" each neighbour gets, merging a shared arrangement
// (rounding noise is no change, a real change is stored and passed on to all but the sender,
// computers only this one knows keep or find a place), and which computers count as known.
#include "computer_link/arrangement_sharing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "computer_link/arrangement_geometry.h"
#include "mesh_fixture.h"

namespace tessarix::computer_link::arrangement_sharing_test {
namespace {

using mesh_testing::placement;
using mesh_testing::stored;
using records::ComputerLayout;
using records::ComputerPlacement;

const std::string kMe(mesh_testing::kThisDesktop);

class ArrangementSharingTest : public mesh_testing::MeshTest {
 protected:
  // s shares; t and in1 are the other neighbours; u's session is down.
  void start(ComputerLayout layout) {
    build({stored("s"), stored("t"), stored("u")}, std::move(layout));
    session("s", true);
    session("t", true);
    session("u", false);
    inbound("in1");
  }
  // s's own arrangement: this computer on its right, c further right (this computer's (1, 0)).
  static ComputerLayout from_s(double c_x = 2) {
    return ComputerLayout{{placement(kMe, 1), placement("c", c_x)}};
  }
  // The same arrangement as this computer holds it.
  static ComputerLayout here() { return ComputerLayout{{placement("s", -1), placement("c", 1)}}; }

  std::expected<void, std::string> share_from_s(const ComputerLayout& shared) {
    return apply_shared_arrangement(links_, "s", "Placed s", shared);
  }
  ComputerLayout saved() { return computer_layout_snapshot(*layout_).value(); }
  bool file_written() { return std::filesystem::exists(folder_.path() / "computer-layout.json"); }
  // The arrangements that went out since the last call, by neighbour.
  std::map<std::string, std::size_t> shared_to() {
    std::map<std::string, std::size_t> counts;
    for (const char* id : {"s", "t", "u"}) {
      const auto sent = of_type(sent_to_session(id), "computer.layout").size();
      if (sent > 0) counts[id] = sent;
    }
    const auto to_in1 = of_type(sent_to_inbound("in1"), "computer.layout").size();
    if (to_in1 > 0) counts["in1"] = to_in1;
    return counts;
  }
};

TEST_F(ArrangementSharingTest, EveryConnectedNeighbourButTheLeftOutOneGetsTheArrangement) {
  start(here());
  share_computer_layout(links_, "t");
  const auto to_s = sent_to_session("s");
  ASSERT_EQ(to_s.size(), 1u);
  EXPECT_EQ(records::to_compact_text(to_s[0]),
            R"({"computerId":"this-desktop-0000","computerName":"This desk","layout":)" +
                records::to_compact_text(records::computer_layout_to_value(here())) +
                R"(,"type":"computer.layout"})");
  const auto to_in1 = sent_to_inbound("in1");
  ASSERT_EQ(to_in1.size(), 1u);
  EXPECT_EQ(records::text_member_or_empty(to_in1[0], "targetToken"), "device-in1");
  EXPECT_TRUE(sent_to_session("t").empty());
  EXPECT_TRUE(sent_to_session("u").empty());

  share_computer_layout_with_all(links_);
  EXPECT_EQ(shared_to(), (std::map<std::string, std::size_t>{{"in1", 1}, {"s", 1}, {"t", 1}}));
}

TEST_F(ArrangementSharingTest, RoundingNoiseIsNoChangeButARealMoveIsStoredAndPassedOn) {
  struct Case {
    const char* name;
    double c_x;  // in s's arrangement
    bool stored;
  };
  const Case cases[] = {
      {"the same", 2, false},
      {"half a millionth off", 2.0000005, false},
      {"a hundred thousandth off", 2.00001, true},
      {"half a unit down", 2, true},  // moved in y below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder_.path() / "computer-layout.json");
    start(here());
    ComputerLayout shared = from_s(c.c_x);
    if (std::string_view(c.name) == "half a unit down") shared.computers[1].y = 0.5;
    ASSERT_TRUE(share_from_s(shared));
    EXPECT_EQ(file_written(), c.stored);
    if (!c.stored) {
      EXPECT_EQ(saved(), here());
      EXPECT_TRUE(shared_to().empty());
      continue;
    }
    EXPECT_EQ(saved(), rebase_shared_arrangement(shared, "s", "Placed s", kMe).value());
    // Passed on to every neighbour but the one it came from.
    EXPECT_EQ(shared_to(), (std::map<std::string, std::size_t>{{"in1", 1}, {"t", 1}}));
    // Received again, it is no change.
    ASSERT_TRUE(share_from_s(shared));
    EXPECT_TRUE(shared_to().empty());
  }
}

TEST_F(ArrangementSharingTest, AComputerOnlyThisOneKnowsKeepsItsPlaceOrMovesBeside) {
  // Below this computer: still free after the merge.
  start(ComputerLayout{{placement("s", -1), placement("c", 1), placement("mine", 0, 1)}});
  ComputerLayout lowered = from_s();
  lowered.computers[1].y = 0.5;
  ASSERT_TRUE(share_from_s(lowered));
  EXPECT_EQ(find_placement("mine", saved()), placement("mine", 0, 1));
  EXPECT_EQ(saved().computers.back().id, "mine");
  EXPECT_EQ(find_placement("c", saved())->y, 0.5);

  // s now puts a computer where "mine" stands, so "mine" moves next to the others.
  ComputerLayout crowded = from_s();
  crowded.computers.push_back(placement("d", 1, 1));
  const ComputerLayout before = saved();
  ASSERT_TRUE(share_from_s(crowded));
  const auto mine = find_placement("mine", saved());
  ASSERT_TRUE(mine);
  EXPECT_NE(*mine, placement("mine", 0, 1));
  EXPECT_TRUE(validate_computer_layout(saved()));
  EXPECT_NE(saved(), before);

  // Five computers from s and one of our own: no place is left, and nothing changes.
  ComputerLayout full = from_s();
  for (int i = 0; i < 3; ++i) full.computers.push_back(placement("f" + std::to_string(i), 3 + i));
  const ComputerLayout kept = saved();
  (void)shared_to();
  EXPECT_EQ(share_from_s(full).error(), kComputerLinkLimitReached);
  EXPECT_EQ(saved(), kept);
  EXPECT_TRUE(shared_to().empty());
}

TEST_F(ArrangementSharingTest, ASharedArrangementMustComeFromAReachableComputerAndIncludeUs) {
  start(here());
  EXPECT_EQ(apply_shared_arrangement(links_, "u", "Placed u", from_s()).error(),
            kSharedArrangementNotConnected);
  EXPECT_EQ(apply_shared_arrangement(links_, "nobody", "n", from_s()).error(),
            kSharedArrangementNotConnected);
  EXPECT_EQ(share_from_s(ComputerLayout{{placement("c", 1)}}).error(), kSharedArrangementMissesUs);

  // Reached through a neighbour is reachable.
  route("far", "t");
  EXPECT_TRUE(
      apply_shared_arrangement(links_, "far", "Far", ComputerLayout{{placement(kMe, 0, 1)}}));
  EXPECT_TRUE(find_placement("far", saved()));
  EXPECT_EQ(shared_to(), (std::map<std::string, std::size_t>{{"in1", 1}, {"s", 1}, {"t", 1}}));

  // A store that remembers a failure answers it, and nothing is sent.
  ComputerConnections broken = links_;
  broken.layout = std::make_shared<ComputerLayoutStore>(
      std::nullopt, ComputerLayout{}, std::string(kSavedLayoutUnreadable) + "EOF");
  EXPECT_EQ(apply_shared_arrangement(broken, "s", "Placed s", from_s()).error(),
            std::string(kSavedLayoutUnreadable) + "EOF");
  EXPECT_TRUE(shared_to().empty());
}

TEST_F(ArrangementSharingTest, KnownComputersAreLinksNeighboursRoutesAndTheSavedOnes) {
  start(ComputerLayout{{placement("saved-only", 1)}});
  route("routed", "in1");
  const auto proposal = [](std::vector<std::string> ids) {
    ComputerLayout layout;
    for (auto& id : ids) layout.computers.push_back(placement(id, 0));
    return layout;
  };
  EXPECT_TRUE(sync_layout_connections(links_, proposal({"u", "in1", "routed", "saved-only"})));
  EXPECT_TRUE(sync_layout_connections(links_, proposal({})));
  EXPECT_FALSE(sync_layout_connections(links_, proposal({"routed", "stranger"})));
}

TEST_F(ArrangementSharingTest, RebasingForASenderAnswersNothingWhenItCannot) {
  start({});
  const auto rebased = rebase_shared_arrangement_for(links_, "s", "Placed s", from_s());
  ASSERT_TRUE(rebased);
  EXPECT_EQ(*rebased, here());
  EXPECT_EQ(rebase_shared_arrangement_for(links_, "s", "Placed s", {}), std::nullopt);
  EXPECT_EQ(find_placement("nobody", here()), std::nullopt);
}

}  // namespace
}  // namespace tessarix::computer_link::arrangement_sharing_test
