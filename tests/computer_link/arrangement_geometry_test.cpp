// The arrangement's geometry: the golden table of validation, placement, removal and rebasing,
// thousands of seeded random arrangements judged against a plain reference checker, the topology
// check, the pointer's crossings through monitors and arrangement edges, and the monitor clamp.
#include "computer_link/arrangement_geometry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tessarix::computer_link {
namespace arrangement_geometry_test {
namespace {

using records::DisplayMonitor;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

ComputerPlacement at(std::string id, double x, double y, double width = 1, double height = 1,
                     bool enabled = true) {
  std::string name = "Computer " + id.substr(0, 8);
  return {std::move(id), std::move(name), x, y, width, height, enabled};
}

ComputerLayout layout_of(std::vector<ComputerPlacement> computers) {
  return ComputerLayout{std::move(computers)};
}

// "id@(x,y,w,h)" per placement, so that a failure shows the whole arrangement.
std::string describe(const ComputerLayout& layout) {
  std::string text;
  for (const auto& p : layout.computers) {
    if (!text.empty()) text += " ";
    // + 0.0 writes -0 as 0: rebasing by a placement at 0 gives -0 / height.
    text += fmt::format("{}@({},{},{},{}){}", p.id, p.x + 0.0, p.y + 0.0, p.width, p.height,
                        p.enabled ? "" : "-off");
  }
  return text;
}

std::string outcome(const std::expected<void, std::string>& answer) {
  return answer ? "ok" : answer.error();
}

// ---- validation: the golden table -------------------------------------------------------------

TEST(ValidateComputerLayout, GoldenArrangements) {
  const struct {
    const char* what;
    std::vector<ComputerPlacement> computers;
    std::string expected;
  } cases[] = {
      {"nothing linked", {}, "ok"},
      {"touching on the right", {at("a", 1, 0)}, "ok"},
      {"a gap of 0.04", {at("a", 1.04, 0)}, std::string(kNotConnected)},
      {"an overlap of 0.03", {at("a", 0.97, 0)}, "ok"},
      {"an overlap of 0.1", {at("a", 0.9, 0)}, "Computer a overlaps another computer"},
      // Not an overlap (0.965 < 1 - 0.035 fails exactly), but 1 - 0.965 rounds just above the
      // tolerance, so the edges do not touch either.
      {"an overlap of 0.035 typed in decimal", {at("a", 0.965, 0)}, std::string(kNotConnected)},
      {"an overlap of 1/32", {at("a", 1 - 1.0 / 32, 0)}, "ok"},
      {"an overlap of 3/64", {at("a", 1 - 3.0 / 64, 0)}, "Computer a overlaps another computer"},
      {"a gap of 1/32", {at("a", 1 + 1.0 / 32, 0)}, "ok"},
      {"a gap of 3/64", {at("a", 1 + 3.0 / 64, 0)}, std::string(kNotConnected)},
      {"a shared edge of 0.1", {at("a", 1, 0.9)}, std::string(kNotConnected)},
      {"a shared edge of 0.12", {at("a", 1, 0.88)}, "ok"},
      {"a shared edge of 0.12 below", {at("a", 0.88, 1)}, "ok"},
      {"a shared edge of 0.1 above", {at("a", -0.9, -1)}, std::string(kNotConnected)},
      {"only a corner in common", {at("a", 1, 1)}, std::string(kNotConnected)},
      {"a chain, near end first", {at("a", 1, 0), at("b", 2, 0)}, "ok"},
      {"a chain, far end first", {at("b", 2, 0), at("a", 1, 0)}, "ok"},
      {"a chain of three, far end first", {at("c", 3, 0), at("b", 2, 0), at("a", 1, 0)}, "ok"},
      {"the later of two overlapping is named",
       {at("a", 1, 0), at("b", 1.5, 0)},
       "Computer b overlaps another computer"},
      {"\"local\" beside the square", {at("local", 1, 0)}, std::string(kNotConnected)},
      {"\"local\" on the square", {at("local", 0, 0)}, "Computer local overlaps another computer"},
      {"\"local\" as the middle of a chain",
       {at("local", 1, 0), at("b", 2, 0)},
       std::string(kNotConnected)},
      {"disabled computers count the same", {at("a", 1, 0, 1, 1, false)}, "ok"},
      {"six computers",
       {at("a", 1, 0), at("b", 2, 0), at("c", 3, 0), at("d", 4, 0), at("e", 5, 0), at("f", 6, 0)},
       "A layout supports up to 5 linked computers"},
      {"five computers",
       {at("a", 1, 0), at("b", 2, 0), at("c", 3, 0), at("d", 4, 0), at("e", 5, 0)},
       "ok"},
      {"a repeated id", {at("a", 1, 0), at("a", -1, 0)}, std::string(kDuplicateOrEmptyId)},
      {"an empty id", {at("", 1, 0)}, std::string(kDuplicateOrEmptyId)},
      {"an id of 128 bytes", {at(std::string(128, 'i'), 1, 0)}, "ok"},
      {"an id of 129 bytes", {at(std::string(129, 'i'), 1, 0)}, std::string(kDuplicateOrEmptyId)},
      {"width 16 at the edge", {at("a", 1, 0, 16, 1)}, "ok"},
      {"width above 16", {at("a", 1, 0, 16.01, 1)}, std::string(kOutsideLayoutBounds)},
      {"width 0.05", {at("a", 1, 0, 0.05, 1)}, "ok"},
      {"width below 0.05", {at("a", 1, 0, 0.049, 1)}, std::string(kOutsideLayoutBounds)},
      {"height below 0.05", {at("a", 1, 0, 1, 0.049)}, std::string(kOutsideLayoutBounds)},
      // Inside the bounds, so the later connection rule is what refuses it.
      {"x at 32", {at("a", 32, 0)}, std::string(kNotConnected)},
      {"x past 32", {at("a", 32.01, 0)}, std::string(kOutsideLayoutBounds)},
      {"y past -32", {at("a", 0, -32.01)}, std::string(kOutsideLayoutBounds)},
      {"x not a number", {at("a", kNaN, 0)}, std::string(kOutsideLayoutBounds)},
      {"height infinite", {at("a", 1, 0, 1, kInfinity)}, std::string(kOutsideLayoutBounds)},
      {"each placement's checks before the next's",
       {at("a", 40, 0), at("a", 1, 0)},
       std::string(kOutsideLayoutBounds)},
      {"placement checks before overlaps",
       {at("a", 0, 0), at("b", 40, 0)},
       std::string(kOutsideLayoutBounds)},
      {"overlaps before connection",
       {at("a", 9, 0), at("b", 0.5, 0)},
       "Computer b overlaps another computer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(validate_computer_layout(layout_of(c.computers))), c.expected) << c.what;
  }
}

TEST(ValidateComputerLayout, NamesMustHoldMoreThanWhiteSpaceAndAtMost120Bytes) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"Studio", true},
      {"", false},
      {" \t\r\n", false},
      {"\u3000\u00a0\u2003", false},  // Unicode white space trims too
      {" Studio ", true},
      {std::string(120, 'n'), true},
      {std::string(121, 'n'), false},
      {[] {
         std::string forty_euros;
         for (int i = 0; i < 40; ++i) forty_euros += "\u20ac";
         return forty_euros;
       }(),
       true},                                     // 40 three-byte letters: 120 bytes
      {std::string(119, 'n') + "\u00e9", false},  // 121 bytes, 120 letters
  };
  for (const auto& c : cases) {
    auto placement = at("a", 1, 0);
    placement.name = c.name;
    EXPECT_EQ(outcome(validate_computer_layout(layout_of({placement}))),
              c.accepted ? "ok" : std::string(kBadPlacementName))
        << "name of " << c.name.size() << " bytes";
  }
}

// ---- validation: random arrangements against a reference --------------------------------------

struct Box {
  double left, top, right, bottom;
};

Box box_of(const ComputerPlacement& p) {
  return {p.x, p.y, p.x + p.width, p.y + p.height};
}

// The rules written as plainly as possible, independently of the product's code: a set for the
// ids, pairwise intersections for overlaps, a breadth-first search over the touch graph.
std::expected<void, std::string> reference_validation(const ComputerLayout& layout) {
  const auto& computers = layout.computers;
  if (computers.size() > 5) return std::unexpected("A layout supports up to 5 linked computers");
  std::set<std::string> ids;
  for (const auto& p : computers) {
    if (p.id.empty() || p.id.size() > 128 || !ids.insert(p.id).second) {
      return std::unexpected(std::string(kDuplicateOrEmptyId));
    }
    const auto first = p.name.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || p.name.size() > 120) {
      return std::unexpected(std::string(kBadPlacementName));
    }
    for (double v : {p.x, p.y, p.width, p.height}) {
      if (!std::isfinite(v)) return std::unexpected(std::string(kOutsideLayoutBounds));
    }
    if (std::abs(p.x) > 32 || std::abs(p.y) > 32 || p.width < 0.05 || p.width > 16 ||
        p.height < 0.05 || p.height > 16) {
      return std::unexpected(std::string(kOutsideLayoutBounds));
    }
  }
  std::vector<Box> boxes{{0, 0, 1, 1}};
  std::vector<std::string> box_ids{"local"};
  for (const auto& p : computers) {
    boxes.push_back(box_of(p));
    box_ids.push_back(p.id);
  }
  const auto intersection = [](double a0, double a1, double b0, double b1) {
    return std::min(a1, b1) - std::max(a0, b0);
  };
  for (std::size_t j = 1; j < boxes.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      const Box& a = boxes[i];
      const Box& b = boxes[j];
      if (intersection(a.left, a.right, b.left, b.right) > 0.035 &&
          intersection(a.top, a.bottom, b.top, b.bottom) > 0.035) {
        return std::unexpected(computers[j - 1].name + " overlaps another computer");
      }
    }
  }
  const auto neighbours = [&](const Box& a, const Box& b) {
    const bool side_by_side =
        std::abs(a.right - b.left) <= 0.035 || std::abs(b.right - a.left) <= 0.035;
    const bool stacked = std::abs(a.bottom - b.top) <= 0.035 || std::abs(b.bottom - a.top) <= 0.035;
    return (side_by_side && intersection(a.top, a.bottom, b.top, b.bottom) >= 0.12) ||
           (stacked && intersection(a.left, a.right, b.left, b.right) >= 0.12);
  };
  std::set<std::string> reached{"local"};
  std::vector<bool> visited(boxes.size(), false);
  std::queue<std::size_t> frontier;
  frontier.push(0);
  visited[0] = true;
  while (!frontier.empty()) {
    const std::size_t from = frontier.front();
    frontier.pop();
    for (std::size_t to = 0; to < boxes.size(); ++to) {
      if (visited[to] || !neighbours(boxes[from], boxes[to])) continue;
      visited[to] = true;
      reached.insert(box_ids[to]);
      frontier.push(to);
    }
  }
  if (reached.size() < boxes.size()) return std::unexpected(std::string(kNotConnected));
  return {};
}

// Every coordinate and size is a multiple of 1/64, so sums are exact and no comparison sits on a
// rounding boundary, while gaps and overlaps of 1/64 to 3/64 and shared edges of 7/64 and 8/64
// straddle the tolerance and the shortest shared edge.
class ArrangementMaker {
 public:
  explicit ArrangementMaker(std::uint64_t seed) : rng_(seed) {}

  ComputerLayout make() {
    ComputerLayout layout;
    const int count = chance(50) ? 6 : uniform(0, 5);
    for (int i = 0; i < count; ++i) layout.computers.push_back(placement(layout, i));
    return layout;
  }

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int one_in) { return uniform(1, one_in) == 1; }
  std::mt19937_64& rng() { return rng_; }

 private:
  static constexpr double kStep = 1.0 / 64;

  ComputerPlacement placement(const ComputerLayout& layout, int index) {
    ComputerPlacement p;
    p.id = "pc" + std::to_string(index);
    if (index > 0 && chance(60)) {
      p.id = layout.computers[static_cast<std::size_t>(uniform(0, index - 1))].id;
    }
    if (chance(120)) p.id = "local";
    if (chance(200)) p.id.clear();
    p.name = "Computer " + std::to_string(index);
    if (chance(100)) p.name = " \t ";
    if (chance(200)) p.name = std::string(121, 'n');
    p.width = uniform(16, 128) * kStep;
    p.height = uniform(16, 128) * kStep;
    if (chance(150)) p.width = 2 * kStep;  // below the smallest size
    p.enabled = chance(2);
    if (chance(6)) {
      p.x = uniform(-192, 192) * kStep;
      p.y = uniform(-192, 192) * kStep;
      return p;
    }
    // Beside "local" or an earlier computer, a little apart or a little into it, slid along it.
    Box anchor{0, 0, 1, 1};
    const int anchor_index = uniform(-1, index - 1);
    if (anchor_index >= 0)
      anchor = box_of(layout.computers[static_cast<std::size_t>(anchor_index)]);
    const double apart = uniform(-3, 3) * kStep;
    const auto slide = [&](double own, double lo, double hi) {
      return lo +
             uniform(-static_cast<int>(own / kStep), static_cast<int>((hi - lo) / kStep)) * kStep;
    };
    switch (uniform(0, 3)) {
      case 0:
        p.x = anchor.right + apart;
        p.y = slide(p.height, anchor.top, anchor.bottom);
        break;
      case 1:
        p.x = anchor.left - p.width - apart;
        p.y = slide(p.height, anchor.top, anchor.bottom);
        break;
      case 2:
        p.y = anchor.top - p.height - apart;
        p.x = slide(p.width, anchor.left, anchor.right);
        break;
      default:
        p.y = anchor.bottom + apart;
        p.x = slide(p.width, anchor.left, anchor.right);
        break;
    }
    if (chance(150)) p.x = 33;
    return p;
  }

  std::mt19937_64 rng_;
};

constexpr std::uint64_t kRandomArrangements = 20'000;

TEST(ValidateComputerLayout, AgreesWithTheReferenceOnRandomArrangements) {
  std::size_t accepted = 0;
  std::size_t overlapping = 0;
  std::size_t disconnected = 0;
  for (std::uint64_t seed = 1; seed <= kRandomArrangements; ++seed) {
    ArrangementMaker maker(seed);
    const ComputerLayout layout = maker.make();
    const auto expected = reference_validation(layout);
    const auto answer = validate_computer_layout(layout);
    ASSERT_EQ(outcome(answer), outcome(expected)) << "seed " << seed << ": " << describe(layout);
    if (answer) ++accepted;
    if (!answer && answer.error().ends_with("overlaps another computer")) ++overlapping;
    if (!answer && answer.error() == kNotConnected) ++disconnected;
  }
  // The comparison means something only when every outcome is common.
  EXPECT_GT(accepted, kRandomArrangements / 5);
  EXPECT_GT(overlapping, kRandomArrangements / 10);
  EXPECT_GT(disconnected, kRandomArrangements / 10);
}

std::vector<ComputerLayout> valid_random_arrangements(std::size_t wanted) {
  std::vector<ComputerLayout> found;
  for (std::uint64_t seed = 1; found.size() < wanted; ++seed) {
    ArrangementMaker maker(seed);
    auto layout = maker.make();
    if (validate_computer_layout(layout)) found.push_back(std::move(layout));
  }
  return found;
}

// ---- placing a new computer --------------------------------------------------------------------

TEST(FindAdjacentSpace, GoldenPlacements) {
  const struct {
    const char* what;
    std::vector<ComputerPlacement> before;
    ComputerPlacement added;
    std::string expected;  // the arrangement afterwards
  } cases[] = {
      {"an empty arrangement: right of this computer", {}, at("n", 7, 7), "n@(1,0,1,1)"},
      {"right taken: left", {at("a", 1, 0)}, at("n", 7, 7), "a@(1,0,1,1) n@(-1,0,1,1)"},
      {"left placed by the new width",
       {at("a", 1, 0)},
       at("n", 0, 0, 2, 0.5),
       "a@(1,0,1,1) n@(-2,0,2,0.5)"},
      {"right and left taken: above",
       {at("a", 1, 0), at("b", -1, 0)},
       at("n", 0, 0, 1, 0.5),
       "a@(1,0,1,1) b@(-1,0,1,1) n@(0,-0.5,1,0.5)"},
      {"all four sides taken: right of the first placement",
       {at("a", 1, 0), at("b", -1, 0), at("c", 0, -1), at("d", 0, 1)},
       at("n", 0, 0),
       "a@(1,0,1,1) b@(-1,0,1,1) c@(0,-1,1,1) d@(0,1,1,1) n@(2,0,1,1)"},
      {"kept as given but its position", {}, at("n", 3, 3, 0.5, 2, false), "n@(1,0,0.5,2)-off"},
  };
  for (const auto& c : cases) {
    auto layout = layout_of(c.before);
    const auto answer = find_adjacent_space(layout, c.added);
    EXPECT_TRUE(answer) << c.what << ": " << outcome(answer);
    EXPECT_EQ(describe(layout), c.expected) << c.what;
    EXPECT_EQ(layout.computers.back().name, c.added.name) << c.what;
  }
}

TEST(FindAdjacentSpace, RefusalsLeaveTheArrangementAsItWas) {
  const auto full =
      layout_of({at("a", 1, 0), at("b", -1, 0), at("c", 0, -1), at("d", 0, 1), at("e", 2, 0)});
  auto blank_name = at("n", 0, 0);
  blank_name.name = "  ";
  const struct {
    const char* what;
    ComputerLayout before;
    ComputerPlacement added;
    std::string expected;
  } cases[] = {
      {"five already", full, at("n", 0, 0), "You can link up to 5 computers"},
      {"a name that never validates", {}, blank_name, std::string(kNoAdjacentSpace)},
      {"an id already there", layout_of({at("a", 1, 0)}), at("a", 0, 0),
       std::string(kNoAdjacentSpace)},
      {"an arrangement already broken", layout_of({at("a", 5, 5)}), at("n", 0, 0),
       std::string(kNoAdjacentSpace)},
  };
  for (const auto& c : cases) {
    auto layout = c.before;
    EXPECT_EQ(outcome(find_adjacent_space(layout, c.added)), c.expected) << c.what;
    EXPECT_EQ(layout, c.before) << c.what;
  }
}

TEST(FindAdjacentSpace, OnRandomArrangementsEitherAppendsAValidPlacementOrChangesNothing) {
  std::size_t placed = 0;
  std::uint64_t seed = 1;
  for (const auto& before : valid_random_arrangements(3000)) {
    std::mt19937_64 rng(seed++);
    const double width = std::uniform_int_distribution<int>(4, 64)(rng) / 32.0;
    const double height = std::uniform_int_distribution<int>(4, 64)(rng) / 32.0;
    auto layout = before;
    const auto answer = find_adjacent_space(layout, at("new", 0, 0, width, height));
    if (!answer) {
      ASSERT_EQ(layout, before) << describe(before);
      continue;
    }
    ++placed;
    ASSERT_TRUE(validate_computer_layout(layout)) << describe(layout);
    ASSERT_EQ(layout.computers.size(), before.computers.size() + 1) << describe(before);
    ASSERT_TRUE(
        std::equal(before.computers.begin(), before.computers.end(), layout.computers.begin()))
        << describe(before);
    EXPECT_EQ(layout.computers.back().width, width);
    EXPECT_EQ(layout.computers.back().height, height);
  }
  EXPECT_GT(placed, 1000u);
}

// ---- removing a computer -----------------------------------------------------------------------

TEST(RemoveComputerFromLayout, GoldenRemovals) {
  auto blank_name = at("b", 2, 0);
  blank_name.name = " ";
  const struct {
    const char* what;
    std::vector<ComputerPlacement> before;
    const char* removed;
    std::string expected;  // the answer, then the arrangement afterwards
  } cases[] = {
      {"the middle of a chain", {at("a", 1, 0), at("b", 2, 0)}, "a", "ok: b@(1,0,1,1)"},
      {"the end of a chain", {at("a", 1, 0), at("b", 2, 0)}, "b", "ok: a@(1,0,1,1)"},
      {"an id not there", {at("a", 1, 0)}, "z", "ok: a@(1,0,1,1)"},
      {"a stranded computer moves, one that still fits stays",
       {at("a", 1, 0), at("b", 2, 0), at("c", -1, 0, 1, 1, false)},
       "a",
       "ok: b@(1,0,1,1) c@(-1,0,1,1)-off"},
      {"kept where it fits beside one that moved",
       {at("a", 1, 0), at("b", 2, 0), at("c", 1, 1)},
       "a",
       "ok: b@(1,0,1,1) c@(1,1,1,1)"},
      {"stranded ones move in their order",
       {at("a", 1, 0), at("b", 2, 0), at("c", 2, 1)},
       "a",
       "ok: b@(1,0,1,1) c@(-1,0,1,1)"},
      {"every copy of the id", {at("a", 1, 0), at("a", -1, 0)}, "a", "ok: "},
      {"a computer that fits nowhere",
       {at("a", 1, 0), blank_name},
       "a",
       std::string(kNoAdjacentSpace) + ": a@(1,0,1,1) b@(2,0,1,1)"},
  };
  for (const auto& c : cases) {
    auto layout = layout_of(c.before);
    const auto answer = remove_computer_from_layout(layout, c.removed);
    EXPECT_EQ(outcome(answer) + ": " + describe(layout), c.expected) << c.what;
  }
}

TEST(RemoveComputerFromLayout, OnRandomArrangementsLeavesTheOthersValid) {
  std::uint64_t seed = 1;
  std::size_t moved = 0;
  std::size_t refused = 0;
  for (const auto& before : valid_random_arrangements(3000)) {
    if (before.computers.empty()) continue;
    std::mt19937_64 rng(seed++);
    const auto& removed = before.computers[std::uniform_int_distribution<std::size_t>(
        0, before.computers.size() - 1)(rng)];
    auto layout = before;
    const auto answer = remove_computer_from_layout(layout, removed.id);
    if (!answer) {
      ASSERT_EQ(answer.error(), kNoAdjacentSpace) << describe(before);
      ASSERT_EQ(layout, before) << describe(before);
      ++refused;
      continue;
    }
    ASSERT_TRUE(validate_computer_layout(layout)) << describe(layout);
    ASSERT_EQ(layout.computers.size(), before.computers.size() - 1) << describe(before);
    std::size_t kept = 0;
    for (const auto& p : before.computers) {
      if (p.id == removed.id) continue;
      const auto& now = layout.computers[kept++];
      ASSERT_EQ(now.id, p.id) << describe(before);
      ASSERT_EQ(now.width, p.width);
      ASSERT_EQ(now.enabled, p.enabled);
      if (now.x != p.x || now.y != p.y) ++moved;
    }
  }
  EXPECT_GT(moved, 100u);
  EXPECT_LT(refused, 30u);
}

// ---- rebasing a shared arrangement -------------------------------------------------------------

TEST(RebaseSharedArrangement, GoldenRebases) {
  const struct {
    const char* what;
    std::vector<ComputerPlacement> shared;
    std::string expected;  // the answer's arrangement or error
  } cases[] = {
      {"this computer on the sender's right", {at("me", 1, 0)}, "hub@(-1,0,1,1)"},
      {"the others follow in order, their enabled kept",
       {at("x", -1, 0, 1, 1, false), at("me", 1, 0), at("y", 2, 0)},
       "hub@(-1,0,1,1) x@(-2,0,1,1)-off y@(1,0,1,1)"},
      {"a larger screen here shrinks the others",
       {at("me", 1, 0, 2, 2, false), at("y", 1, 2, 1, 1)},
       "hub@(-0.5,0,0.5,0.5) y@(0,1,0.5,0.5)"},
      {"below the sender", {at("me", 0.5, 1, 1, 0.5)}, "hub@(-0.5,-2,1,2)"},
      {"this computer missing", {at("x", 1, 0)}, std::string(kSharedArrangementMissesUs)},
      {"a shared arrangement that is broken",
       {at("me", 1, 0), at("x", 1.5, 0)},
       "Computer x overlaps another computer"},
      // 0.5 / 16 is below the smallest size once this computer's screen is the unit.
      {"broken once rebased",
       {at("me", 1, 0, 16, 1), at("x", -0.5, 0, 0.5, 1)},
       std::string(kOutsideLayoutBounds)},
  };
  for (const auto& c : cases) {
    const auto answer = rebase_shared_arrangement(layout_of(c.shared), "hub", "Hub", "me");
    EXPECT_EQ(answer ? describe(*answer) : answer.error(), c.expected) << c.what;
    if (answer) {
      EXPECT_EQ(answer->computers.front().name, "Hub") << c.what;
    }
  }
}

TEST(RebaseSharedArrangement, RebasingBackRestoresTheSharedArrangement) {
  std::uint64_t seed = 1;
  std::size_t round_trips = 0;
  for (const auto& shared : valid_random_arrangements(3000)) {
    if (shared.computers.empty()) continue;
    std::mt19937_64 rng(seed++);
    const auto& ours = shared.computers[std::uniform_int_distribution<std::size_t>(
        0, shared.computers.size() - 1)(rng)];
    const auto rebased = rebase_shared_arrangement(shared, "hub", "Hub", ours.id);
    // Tolerances are in units of the screen in the middle, so a valid arrangement may not stay
    // valid around another screen; the way back must then still hold.
    if (!rebased) continue;
    const auto back = rebase_shared_arrangement(*rebased, ours.id, ours.name, "hub");
    ASSERT_TRUE(back) << describe(shared) << " around " << ours.id << ": " << back.error();
    ++round_trips;
    std::vector<ComputerPlacement> expected{ours};
    expected.front().enabled = true;
    for (const auto& p : shared.computers) {
      if (p.id != ours.id) expected.push_back(p);
    }
    ASSERT_EQ(back->computers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& got = back->computers[i];
      EXPECT_EQ(got.id, expected[i].id) << describe(shared);
      EXPECT_EQ(got.name, expected[i].name);
      EXPECT_EQ(got.enabled, expected[i].enabled);
      EXPECT_NEAR(got.x, expected[i].x, 1e-12) << describe(shared);
      EXPECT_NEAR(got.y, expected[i].y, 1e-12) << describe(shared);
      EXPECT_NEAR(got.width, expected[i].width, 1e-12) << describe(shared);
      EXPECT_NEAR(got.height, expected[i].height, 1e-12) << describe(shared);
    }
  }
  EXPECT_GT(round_trips, 500u);
}

// ---- topologies --------------------------------------------------------------------------------

DisplayMonitor monitor(double x, double y, double width, double height, std::string kind = "") {
  return {.id = 1,
          .kind = std::move(kind),
          .primary = false,
          .x = x,
          .y = y,
          .width = width,
          .height = height,
          .pixel_width = 0,
          .pixel_height = 0};
}

DisplayTopology topology(double width, double height, std::vector<DisplayMonitor> monitors) {
  return {.width = width,
          .height = height,
          .monitors = std::move(monitors),
          .supports_macos_gestures = false};
}

TEST(IsValidTopology, Table) {
  const auto one = [](DisplayMonitor m) { return topology(1920, 1080, {std::move(m)}); };
  const struct {
    const char* what;
    DisplayTopology value;
    bool valid;
  } cases[] = {
      {"one full monitor", one(monitor(0, 0, 1920, 1080)), true},
      {"one pixel of slack", one(monitor(1, 1, 1920, 1080)), true},
      {"more than one pixel past", one(monitor(1.5, 0, 1920, 1080)), false},
      {"past the bottom", one(monitor(0, 2, 1920, 1080)), false},
      {"no monitors", topology(1920, 1080, {}), false},
      {"sixteen monitors", topology(1920, 1080, std::vector(16, monitor(0, 0, 10, 10))), true},
      {"seventeen monitors", topology(1920, 1080, std::vector(17, monitor(0, 0, 10, 10))), false},
      {"a negative x", one(monitor(-1, 0, 100, 100)), false},
      {"a negative y", one(monitor(0, -1, 100, 100)), false},
      {"a zero width", one(monitor(0, 0, 0, 100)), false},
      {"a zero height", one(monitor(0, 0, 100, 0)), false},
      {"a monitor not a number", one(monitor(kNaN, 0, 100, 100)), false},
      {"an infinite monitor", one(monitor(0, 0, kInfinity, 100)), false},
      {"a kind of 32 bytes", one(monitor(0, 0, 100, 100, std::string(32, 'k'))), true},
      {"a kind of 33 bytes", one(monitor(0, 0, 100, 100, std::string(33, 'k'))), false},
      {"a desktop of 1 pixel", topology(1, 1, {monitor(0, 0, 1, 1)}), true},
      {"a desktop below 1 pixel", topology(0.5, 1, {monitor(0, 0, 0.5, 1)}), false},
      {"a desktop of 32768 pixels", topology(32768, 32768, {monitor(0, 0, 10, 10)}), true},
      {"a desktop past 32768 pixels", topology(32769, 100, {monitor(0, 0, 10, 10)}), false},
      {"a desktop not a number", topology(kNaN, 100, {monitor(0, 0, 10, 10)}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_topology(c.value), c.valid) << c.what;
}

// ---- the pointer's crossings --------------------------------------------------------------------

struct ExpectedCrossing {
  std::string target;
  ScreenEdge edge;
  double along;
  double depth;
};

std::string describe(const std::optional<PointerCrossing>& crossing) {
  if (!crossing) return "none";
  return fmt::format("{} edge {} along {} depth {}", crossing->target_id,
                     static_cast<int>(crossing->edge), crossing->along, crossing->depth);
}

void expect_crossing(const std::optional<PointerCrossing>& got,
                     const std::optional<ExpectedCrossing>& expected, const char* what) {
  if (!expected) {
    EXPECT_FALSE(got) << what << ": " << describe(got);
    return;
  }
  ASSERT_TRUE(got) << what;
  EXPECT_EQ(got->target_id, expected->target) << what;
  EXPECT_EQ(got->edge, expected->edge) << what << ": " << describe(got);
  EXPECT_NEAR(got->along, expected->along, 1e-12) << what;
  EXPECT_NEAR(got->depth, expected->depth, 1e-15) << what;
}

// Two 1920 x 1080 monitors side by side, and a third, shorter one below the second, leaving a
// hole under the first.
const DisplayTopology kThreeMonitors = topology(
    3840, 2160,
    {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1920, 1080), monitor(1920, 1080, 1920, 1080)});

// A neighbour on each side of this computer; the one above starts a quarter in; the left one is
// switched off.
const ComputerLayout kAroundUs = layout_of({
    at("attic", -1, 0, 1, 1, false),
    at("studio", 1, 0),
    at("loft", 0.25, -1),
    at("cellar", 0, 1),
});

TEST(MapPointerAcrossLayout, LeavingThisComputersMonitors) {
  const double w = 3840;
  const double h = 2160;
  const struct {
    const char* what;
    double px, py, mx, my;  // pixels
    std::optional<ExpectedCrossing> expected;
  } cases[] = {
      {"onto the monitor beside", 1900, 500, 40, 0, std::nullopt},
      {"onto the monitor below", 2500, 1070, 0, 30, std::nullopt},
      // The endpoint lands on the monitor below the second; the first monitor's bottom edge,
      // though it faces the hole, is not the way taken.
      {"diagonally past the corner of the hole", 1910, 1070, 20, 20, std::nullopt},
      // Past the far side in one step: the edge crossed first leads onto a monitor, not out.
      {"across the monitor beside and beyond", 1900, 500, 2000, 0, std::nullopt},
      {"across the monitor below and beyond", 2500, 1070, 0, 2000, std::nullopt},
      {"out of the right edge", 3830, 540, 20, 0,
       ExpectedCrossing{"studio", ScreenEdge::right, 0.25, 0.55 * 20 / w}},
      // The last column reached exactly is already the edge: nothing left over but the smallest
      // outward step.
      {"ending on the last column", 3830, 540, 9, 0,
       ExpectedCrossing{"studio", ScreenEdge::right, 0.25, std::numeric_limits<double>::epsilon()}},
      {"ending one column short", 3830, 540, 8, 0, std::nullopt},
      {"to a neighbour that is switched off", 5, 540, -10, 0, std::nullopt},
      {"out of the top edge above a neighbour", 1000, 3, 0, -6,
       ExpectedCrossing{"loft", ScreenEdge::top, 1000 / w - 0.25, 0.5 * 6 / h}},
      {"out of the top edge where no neighbour is", 500, 3, 0, -6, std::nullopt},
      // The first monitor's bottom edge faces the hole, which is not the desktop's edge in the
      // unit square, but still a way out of the monitors.
      {"into the hole under the first monitor", 960, 1075, 0, 10,
       ExpectedCrossing{"cellar", ScreenEdge::bottom, 960 / w, 0.6 * 10 / h}},
      // Corner of the last monitor, both edges reached at t = 0: the horizontal one wins.
      {"out of a corner", 3839, 2159, 1, 1,
       ExpectedCrossing{"studio", ScreenEdge::right, 2159 / h, 1 / w}},
      {"not moving", 3839, 540, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    expect_crossing(map_pointer_across_layout(kAroundUs, std::nullopt, &kThreeMonitors, c.px / w,
                                              c.py / h, c.mx / w, c.my / h),
                    c.expected, c.what);
  }
}

TEST(MapPointerAcrossLayout, FromTheMonitorsEdgeTheExitWithTheSmallestStepWins) {
  // A tall monitor: moving up and right from near the top, the top is reached first.
  const auto tall = topology(100, 1000, {monitor(0, 0, 100, 1000)});
  const auto layout = layout_of({at("studio", 1, 0), at("loft", 0, -1)});
  expect_crossing(
      map_pointer_across_layout(layout, std::nullopt, &tall, 50 / 100.0, 2 / 1000.0, 60 / 100.0,
                                -4 / 1000.0),
      ExpectedCrossing{"loft", ScreenEdge::top, (50 + 0.5 * 60) / 100.0, 0.5 * 4 / 1000.0},
      "up first");
  expect_crossing(
      map_pointer_across_layout(layout, std::nullopt, &tall, 90 / 100.0, 500 / 1000.0, 20 / 100.0,
                                -40 / 1000.0),
      ExpectedCrossing{"studio", ScreenEdge::right, (500 - 40 * 0.45) / 1000.0, 0.55 * 20 / 100.0},
      "right first");
}

TEST(MapPointerAcrossLayout, AnInvalidOrMissingTopologyLeavesOnlyTheUnitSquare) {
  auto long_kind = kThreeMonitors;
  long_kind.monitors[0].kind = std::string(33, 'k');
  auto negative = kThreeMonitors;
  negative.monitors[1].x = -1;
  auto seventeen = kThreeMonitors;
  seventeen.monitors.resize(17, monitor(0, 0, 10, 10));
  // Into the hole under the first monitor: an exit with the monitors, inside the unit square
  // without them.
  const double x = 960 / 3840.0;
  const double y = 1075 / 2160.0;
  const double dy = 10 / 2160.0;
  EXPECT_TRUE(map_pointer_across_layout(kAroundUs, std::nullopt, &kThreeMonitors, x, y, 0, dy));
  const std::array<const DisplayTopology*, 4> without_monitors{&long_kind, &negative, &seventeen,
                                                               nullptr};
  for (const DisplayTopology* t : without_monitors) {
    EXPECT_FALSE(map_pointer_across_layout(kAroundUs, std::nullopt, t, x, y, 0, dy));
    expect_crossing(map_pointer_across_layout(kAroundUs, std::nullopt, t, 0.99, 0.5, 0.02, 0),
                    ExpectedCrossing{"studio", ScreenEdge::right, 0.5, 0.01}, "unit square");
  }
}

TEST(MapPointerAcrossLayout, CrossingTheArrangementsEdges) {
  const struct {
    const char* what;
    ComputerLayout layout;
    std::optional<std::string_view> current;
    double x, y, dx, dy;
    std::optional<ExpectedCrossing> expected;
  } cases[] = {
      {"to the right", kAroundUs, std::nullopt, 0.9, 0.5, 0.2, 0,
       ExpectedCrossing{"studio", ScreenEdge::right, 0.5, 0.1}},
      {"reaching exactly 1", kAroundUs, std::nullopt, 0.9, 0.5, 0.1, 0,
       ExpectedCrossing{"studio", ScreenEdge::right, 0.5, 0}},
      {"reaching exactly 0", kAroundUs, std::nullopt, 0.5, 0.25, 0, -0.25,
       ExpectedCrossing{"loft", ScreenEdge::top, 0.25, 0}},
      {"stopping short", kAroundUs, std::nullopt, 0.8, 0.5, 0.1, 0, std::nullopt},
      {"already past the edge", kAroundUs, std::nullopt, 1.2, 0.5, 0.1, 0, std::nullopt},
      {"the corner, out of both edges at once, goes sideways", kAroundUs, std::nullopt, 1, 1, 0.1,
       0.1, ExpectedCrossing{"studio", ScreenEdge::right, 1, 0.1}},
      {"diagonal, the bottom reached first", kAroundUs, std::nullopt, 0.5, 0.9, 0.2, 0.2,
       ExpectedCrossing{"cellar", ScreenEdge::bottom, 0.6, 0.1}},
      {"beside the neighbour above", kAroundUs, std::nullopt, 0.1, 0.1, 0, -0.2, std::nullopt},
      {"a neighbour 0.03 away", layout_of({at("b", 1.03, 0)}), std::nullopt, 0.9, 0.5, 0.2, 0,
       ExpectedCrossing{"b", ScreenEdge::right, 0.5, 0.1}},
      {"a neighbour 0.04 away", layout_of({at("b", 1.04, 0)}), std::nullopt, 0.9, 0.5, 0.2, 0,
       std::nullopt},
      {"the neighbour's top end included", layout_of({at("b", 1, 0.5)}), std::nullopt, 0.9, 0.5,
       0.2, 0, ExpectedCrossing{"b", ScreenEdge::right, 0, 0.1}},
      {"above the neighbour's top end", layout_of({at("b", 1, 0.5)}), std::nullopt, 0.9, 0.49, 0.2,
       0, std::nullopt},
      {"the first of two matches", layout_of({at("b", 1, 0.5, 1, 0.5), at("c", 1, -0.5)}),
       std::nullopt, 0.9, 0.5, 0.2, 0, ExpectedCrossing{"b", ScreenEdge::right, 0, 0.1}},
      {"a taller neighbour", layout_of({at("b", 1, -1, 1, 4)}), std::nullopt, 0.9, 0.5, 0.2, 0,
       ExpectedCrossing{"b", ScreenEdge::right, 0.375, 0.1}},
      {"back home from a neighbour", kAroundUs, "studio", 0.1, 0.5, -0.2, 0,
       ExpectedCrossing{"local", ScreenEdge::left, 0.5, 0.1}},
      {"from a neighbour's top, beside the one above", kAroundUs, "studio", 0.5, 0.1, 0, -0.2,
       std::nullopt},
      {"from a neighbour on to its neighbour",
       layout_of({at("b", 1, 0, 2, 0.5), at("c", 1, 0.5, 1, 0.5)}), "b", 0.25, 0.9, 0, 0.2,
       ExpectedCrossing{"c", ScreenEdge::bottom, 0.5, 0.1}},
      {"a neighbour that is switched off", kAroundUs, "attic", 0.9, 0.5, 0.2, 0, std::nullopt},
      {"a neighbour not in the arrangement", kAroundUs, "nowhere", 0.9, 0.5, 0.2, 0, std::nullopt},
      {"a position not a number", kAroundUs, std::nullopt, kNaN, 0.5, 0.2, 0, std::nullopt},
      {"a movement not finite", kAroundUs, std::nullopt, 0.9, 0.5, kInfinity, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    expect_crossing(map_pointer_across_layout(c.layout, c.current, nullptr, c.x, c.y, c.dx, c.dy),
                    c.expected, c.what);
    // A non-finite value ends the question before the monitors are asked too.
    if (!std::isfinite(c.x) || !std::isfinite(c.dx)) {
      EXPECT_FALSE(
          map_pointer_across_layout(c.layout, c.current, &kThreeMonitors, c.x, c.y, c.dx, c.dy));
    }
  }
}

TEST(MapPointerAcrossLayout, EachEdgeOfAMonitorLeadsToItsNeighbour) {
  const auto one = topology(100, 100, {monitor(0, 0, 100, 100)});
  const auto layout =
      layout_of({at("west", -1, 0), at("east", 1, 0), at("north", 0, -1), at("south", 0, 1)});
  constexpr double kStep = std::numeric_limits<double>::epsilon();
  const struct {
    const char* what;
    double px, py, mx, my;  // pixels
    std::optional<ExpectedCrossing> expected;
  } cases[] = {
      // Ending exactly on the first or last column or row already leaves.
      {"onto the first column", 3, 50, -3, 0,
       ExpectedCrossing{"west", ScreenEdge::left, 0.5, kStep}},
      {"onto the last column", 96, 50, 3, 0,
       ExpectedCrossing{"east", ScreenEdge::right, 0.5, kStep}},
      {"onto the first row", 50, 3, 0, -3, ExpectedCrossing{"north", ScreenEdge::top, 0.5, kStep}},
      {"onto the last row", 50, 96, 0, 3,
       ExpectedCrossing{"south", ScreenEdge::bottom, 0.5, kStep}},
      {"one short of the first column", 3, 50, -2, 0, std::nullopt},
      {"one short of the last row", 50, 96, 0, 2, std::nullopt},
      // The pointer may be reported just outside: half a pixel before the first column, or one
      // past the last.
      {"from half a pixel before", -0.5, 50, -2, 0,
       ExpectedCrossing{"west", ScreenEdge::left, 0.5, 2 / 100.0}},
      {"from a pixel and a half before", -1.5, 50, -2, 0, std::nullopt},
      {"from one past the last column", 100, 50, 1, 0,
       ExpectedCrossing{"east", ScreenEdge::right, 0.5, 1 / 100.0}},
      {"from two past the last column", 101, 50, 1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    expect_crossing(map_pointer_across_layout(layout, std::nullopt, &one, c.px / 100, c.py / 100,
                                              c.mx / 100, c.my / 100),
                    c.expected, c.what);
  }
}

// ---- clamping onto the monitors -----------------------------------------------------------------

TEST(ClampToNearestMonitor, Table) {
  // A 1920 x 1080 monitor and a 1280 x 800 one on its right, top-aligned.
  const auto desk = topology(3200, 1080, {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 800)});
  // Power-of-two sides, so that pixel positions survive the normalisation exactly.
  const auto apart = topology(256, 64, {monitor(0, 0, 64, 64), monitor(128, 0, 64, 64)});
  const auto tiny = topology(16, 16, {monitor(0, 0, 10, 10)});
  auto broken = desk;
  broken.monitors[0].kind = std::string(33, 'k');
  const struct {
    const char* what;
    const DisplayTopology& desktop;
    double x, y, margin;  // x, y normalised
    NormalisedPoint expected;
  } cases[] = {
      {"inside stays", desk, 0.25, 0.5, 0, {0.25, 0.5}},
      {"under the short monitor, onto it",
       desk,
       2500 / 3200.0,
       1000 / 1080.0,
       0,
       {2500 / 3200.0, 799 / 1080.0}},
      {"past the far corner, onto the last pixel", desk, 2, 2, 0, {3199 / 3200.0, 799 / 1080.0}},
      {"kept 24 pixels in", desk, 0, 0, 24, {24 / 3200.0, 24 / 1080.0}},
      {"a negative margin is none", desk, -1, -1, -5, {0, 0}},
      {"a margin not a number is none", desk, -1, -1, kNaN, {0, 0}},
      {"between two monitors equally near, the first",
       apart,
       95.5 / 256,
       0.5,
       0,
       {63 / 256.0, 0.5}},
      {"nearer the second", apart, 96 / 256.0, 0.5, 0, {128 / 256.0, 0.5}},
      {"a margin too big for a small monitor stops at its middle",
       tiny,
       0,
       1,
       24,
       {4.5 / 16, 4.5 / 16}},
      {"an invalid topology changes nothing", broken, 2, -3, 0, {2, -3}},
  };
  for (const auto& c : cases) {
    const auto got = clamp_to_nearest_monitor(c.desktop, c.x, c.y, c.margin);
    EXPECT_DOUBLE_EQ(got.x, c.expected.x) << c.what;
    EXPECT_DOUBLE_EQ(got.y, c.expected.y) << c.what;
  }
  const auto not_a_number = clamp_to_nearest_monitor(desk, kNaN, 0.5, 0);
  EXPECT_TRUE(std::isnan(not_a_number.x));
  EXPECT_EQ(not_a_number.y, 0.5);
}

}  // namespace
}  // namespace arrangement_geometry_test
}  // namespace tessarix::computer_link
