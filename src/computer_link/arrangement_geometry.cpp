// The arrangement rules, placement, removal and rebasing, the topology check, and the pointer's
// two questions, all as arithmetic over at most six rectangles and sixteen monitors.
#include "computer_link/arrangement_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "records/record_lists.h"
#include "records/text_decoding.h"

namespace tessarix::computer_link {
namespace {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double right() const { return x + width; }
  double bottom() const { return y + height; }
};

constexpr Rect kLocalSquare{0, 0, 1, 1};

Rect rect_of(const ComputerPlacement& placement) {
  return {placement.x, placement.y, placement.width, placement.height};
}

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty once Unicode white space is trimmed from both ends. A byte that starts no UTF-8 sequence
// counts as content.
bool is_blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto scalar = records::decode_utf8_scalar(text, at);
    if (!scalar || !is_white_space(scalar->code)) return false;
    at += scalar->length;
  }
  return true;
}

bool has_id_before(const std::vector<ComputerPlacement>& computers, std::size_t index) {
  const std::string& id = computers[index].id;
  return std::any_of(computers.begin(), computers.begin() + static_cast<std::ptrdiff_t>(index),
                     [&](const ComputerPlacement& earlier) { return earlier.id == id; });
}

bool is_within_bounds(const ComputerPlacement& p) {
  const auto size_ok = [](double size) {
    return size >= kMinPlacementSize && size <= kMaxPlacementSize;
  };
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.width) &&
         std::isfinite(p.height) && std::abs(p.x) <= kMaxLayoutCoordinate &&
         std::abs(p.y) <= kMaxLayoutCoordinate && size_ok(p.width) && size_ok(p.height);
}

bool overlaps(const Rect& p, const Rect& r) {
  return p.right() > r.x + kLayoutTolerance && p.x < r.right() - kLayoutTolerance &&
         p.bottom() > r.y + kLayoutTolerance && p.y < r.bottom() - kLayoutTolerance;
}

bool touches(const Rect& c, const Rect& b) {
  const bool x_adjacent = std::abs(c.right() - b.x) <= kLayoutTolerance ||
                          std::abs(b.right() - c.x) <= kLayoutTolerance;
  const bool y_adjacent = std::abs(c.bottom() - b.y) <= kLayoutTolerance ||
                          std::abs(b.bottom() - c.y) <= kLayoutTolerance;
  const double vertical_overlap = std::min(c.bottom(), b.bottom()) - std::max(c.y, b.y);
  const double horizontal_overlap = std::min(c.right(), b.right()) - std::max(c.x, b.x);
  return (x_adjacent && vertical_overlap >= kMinSharedEdge) ||
         (y_adjacent && horizontal_overlap >= kMinSharedEdge);
}

// The name of the first placement that overlaps "local" or an earlier placement.
const std::string* first_overlapping(const std::vector<ComputerPlacement>& computers) {
  for (std::size_t i = 0; i < computers.size(); ++i) {
    const Rect p = rect_of(computers[i]);
    if (overlaps(p, kLocalSquare)) return &computers[i].name;
    for (std::size_t j = 0; j < i; ++j) {
      if (overlaps(p, rect_of(computers[j]))) return &computers[i].name;
    }
  }
  return nullptr;
}

// Every placement reachable from "local" through touching edges; at most kMaxLinkedComputers.
bool is_connected(const std::vector<ComputerPlacement>& computers) {
  // A placement calling itself "local" shares the unit square's id, so the connected ids can
  // never number as many as the rectangles.
  const bool names_local = std::any_of(computers.begin(), computers.end(),
                                       [](const auto& p) { return p.id == kLocalComputerId; });
  if (names_local) return false;
  std::array<bool, kMaxLinkedComputers> connected{};
  std::size_t joined = 0;
  bool grew = true;
  // Passes repeat until stable, so that list order does not decide who counts as connected.
  while (grew) {
    grew = false;
    for (std::size_t c = 0; c < computers.size(); ++c) {
      if (connected[c]) continue;
      const Rect candidate = rect_of(computers[c]);
      bool joins = touches(candidate, kLocalSquare);
      for (std::size_t b = 0; b < computers.size() && !joins; ++b) {
        joins = connected[b] && touches(candidate, rect_of(computers[b]));
      }
      if (!joins) continue;
      connected[c] = true;
      ++joined;
      grew = true;
    }
  }
  return joined == computers.size();
}

double clamp_unit(double value) {
  return std::clamp(value, 0.0, 1.0);
}

// A normalised position and movement of the pointer.
struct Movement {
  double x = 0;
  double y = 0;
  double dx = 0;
  double dy = 0;

  bool is_finite() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(dx) && std::isfinite(dy);
  }
};

bool lies_in_monitor(const records::DisplayMonitor& m, double x, double y) {
  return m.x <= x && x < m.x + m.width && m.y <= y && y < m.y + m.height;
}

bool lies_in_other_monitor(const DisplayTopology& topology, std::size_t skipped, double x,
                           double y) {
  for (std::size_t k = 0; k < topology.monitors.size(); ++k) {
    if (k != skipped && lies_in_monitor(topology.monitors[k], x, y)) return true;
  }
  return false;
}

struct MonitorExit {
  double t = 0;
  ScreenEdge edge = ScreenEdge::left;
  double x = 0;  // the crossing point, pixels
  double y = 0;
};

// Where the movement leaves the desktop's monitors, re-expressed as a movement that starts on the
// matching edge of the computer's unit square; none when it stays on the monitors. Monitor edges
// that lead onto another monitor are not exits.
std::optional<Movement> leave_monitors(const DisplayTopology& topology, const Movement& move) {
  if (!move.is_finite()) return std::nullopt;
  const double w = topology.width;
  const double h = topology.height;
  const double px = move.x * w;
  const double py = move.y * h;
  const double mx = move.dx * w;
  const double my = move.dy * h;
  std::optional<MonitorExit> best;
  const auto consider = [&](std::size_t monitor, double t, ScreenEdge edge, double probe_x,
                            double probe_y, double cx, double cy) {
    if (t > 1 || lies_in_other_monitor(topology, monitor, probe_x, probe_y)) return;
    if (!best || t < best->t) best = MonitorExit{t, edge, cx, cy};
  };
  for (std::size_t i = 0; i < topology.monitors.size(); ++i) {
    const records::DisplayMonitor& m = topology.monitors[i];
    // One pixel of slack on the left and top: a hook reports points just before a monitor's
    // first column or row while the pointer rests against it.
    const bool holds_pointer =
        m.x - 1 <= px && px <= m.x + m.width && m.y - 1 <= py && py <= m.y + m.height;
    if (!holds_pointer || lies_in_other_monitor(topology, i, px + mx, py + my)) continue;
    if (mx < 0) {
      const double t = std::max((m.x - px) / mx, 0.0);
      const double cy = py + t * my;
      consider(i, t, ScreenEdge::left, m.x - 0.5, cy, px + t * mx, cy);
    } else if (mx > 0) {
      const double t = std::max((m.x + m.width - 1 - px) / mx, 0.0);
      const double cy = py + t * my;
      consider(i, t, ScreenEdge::right, m.x + m.width, cy, px + t * mx, cy);
    }
    if (my < 0) {
      const double t = std::max((m.y - py) / my, 0.0);
      const double cx = px + t * mx;
      consider(i, t, ScreenEdge::top, cx, m.y - 0.5, cx, py + t * my);
    } else if (my > 0) {
      const double t = std::max((m.y + m.height - 1 - py) / my, 0.0);
      const double cx = px + t * mx;
      consider(i, t, ScreenEdge::bottom, cx, m.y + m.height, cx, py + t * my);
    }
  }
  if (!best) return std::nullopt;
  const double rest = std::max(1 - best->t, 0.0);
  // The smallest step that still points outward, for a movement spent before the edge.
  constexpr double kOutward = std::numeric_limits<double>::epsilon();
  switch (best->edge) {
    case ScreenEdge::left:
      return Movement{0, clamp_unit(best->y / h), std::min(move.dx * rest, -kOutward), 0};
    case ScreenEdge::right:
      return Movement{1, clamp_unit(best->y / h), std::max(move.dx * rest, kOutward), 0};
    case ScreenEdge::top:
      return Movement{clamp_unit(best->x / w), 0, 0, std::min(move.dy * rest, -kOutward)};
    case ScreenEdge::bottom:
      return Movement{clamp_unit(best->x / w), 1, 0, std::max(move.dy * rest, kOutward)};
  }
  return std::nullopt;
}

bool is_horizontal(ScreenEdge edge) {
  return edge == ScreenEdge::left || edge == ScreenEdge::right;
}

struct SquareExit {
  double t = 0;
  ScreenEdge edge = ScreenEdge::left;
};

// The edge of the unit square the movement reaches first (within the movement, reaching exactly
// 0 or 1 included); the left or right edge when both are reached at once.
std::optional<SquareExit> leave_unit_square(const Movement& move) {
  std::optional<SquareExit> horizontal;
  if (move.dx > 0 && move.x + move.dx >= 1)
    horizontal = SquareExit{(1 - move.x) / move.dx, ScreenEdge::right};
  if (move.dx < 0 && move.x + move.dx <= 0)
    horizontal = SquareExit{-move.x / move.dx, ScreenEdge::left};
  std::optional<SquareExit> vertical;
  if (move.dy > 0 && move.y + move.dy >= 1)
    vertical = SquareExit{(1 - move.y) / move.dy, ScreenEdge::bottom};
  if (move.dy < 0 && move.y + move.dy <= 0)
    vertical = SquareExit{-move.y / move.dy, ScreenEdge::top};
  const auto usable = [](const std::optional<SquareExit>& exit) {
    return exit && exit->t >= 0 && exit->t <= 1;
  };
  if (usable(horizontal) && (!usable(vertical) || horizontal->t <= vertical->t)) return horizontal;
  if (usable(vertical)) return vertical;
  return std::nullopt;
}

std::optional<PointerCrossing> cross_into_arrangement(const ComputerLayout& layout,
                                                      std::optional<std::string_view> current_id,
                                                      const Movement& move) {
  if (!move.is_finite()) return std::nullopt;
  Rect current = kLocalSquare;
  if (current_id) {
    const auto found =
        std::find_if(layout.computers.begin(), layout.computers.end(),
                     [&](const ComputerPlacement& p) { return p.id == *current_id; });
    if (found == layout.computers.end() || !found->enabled) return std::nullopt;
    current = rect_of(*found);
  }
  const auto exit = leave_unit_square(move);
  if (!exit) return std::nullopt;
  const bool sideways = is_horizontal(exit->edge);
  const double reached = sideways ? move.y + exit->t * move.dy : move.x + exit->t * move.dx;
  double fixed = 0;
  switch (exit->edge) {
    case ScreenEdge::left:
      fixed = current.x;
      break;
    case ScreenEdge::right:
      fixed = current.right();
      break;
    case ScreenEdge::top:
      fixed = current.y;
      break;
    case ScreenEdge::bottom:
      fixed = current.bottom();
      break;
  }
  const double along = sideways ? current.y + current.height * clamp_unit(reached)
                                : current.x + current.width * clamp_unit(reached);
  const double depth = (1 - exit->t) * std::abs(sideways ? move.dx : move.dy);

  const auto crossing_into = [&](const Rect& target) -> std::optional<PointerCrossing> {
    double facing = 0;
    switch (exit->edge) {
      case ScreenEdge::left:
        facing = target.right();
        break;
      case ScreenEdge::right:
        facing = target.x;
        break;
      case ScreenEdge::top:
        facing = target.bottom();
        break;
      case ScreenEdge::bottom:
        facing = target.y;
        break;
    }
    const double start = sideways ? target.y : target.x;
    const double length = sideways ? target.height : target.width;
    if (std::abs(facing - fixed) > kLayoutTolerance) return std::nullopt;
    if (along < start || along > start + length) return std::nullopt;
    // Only an arrangement that never passed validation has an empty side.
    const double share = length > 0 ? clamp_unit((along - start) / length) : 0;
    return PointerCrossing{share, depth, {}, exit->edge};
  };
  for (const ComputerPlacement& target : layout.computers) {
    if (!target.enabled || (current_id && target.id == *current_id)) continue;
    auto crossing = crossing_into(rect_of(target));
    if (!crossing) continue;
    crossing->target_id = target.id;
    return crossing;
  }
  if (!current_id) return std::nullopt;
  auto home = crossing_into(kLocalSquare);
  if (home) home->target_id = kLocalComputerId;
  return home;
}

}  // namespace

std::expected<void, std::string> validate_computer_layout(const ComputerLayout& layout) {
  const std::vector<ComputerPlacement>& computers = layout.computers;
  if (computers.size() > kMaxLinkedComputers) {
    return std::unexpected(
        fmt::format("A layout supports up to {} linked computers", kMaxLinkedComputers));
  }
  for (std::size_t i = 0; i < computers.size(); ++i) {
    const ComputerPlacement& p = computers[i];
    if (p.id.empty() || p.id.size() > kMaxPlacementIdBytes || has_id_before(computers, i)) {
      return failure(kDuplicateOrEmptyId);
    }
    if (is_blank(p.name) || p.name.size() > kMaxPlacementNameBytes) {
      return failure(kBadPlacementName);
    }
    if (!is_within_bounds(p)) return failure(kOutsideLayoutBounds);
  }
  if (const std::string* name = first_overlapping(computers)) {
    return std::unexpected(fmt::format("{} overlaps another computer", *name));
  }
  if (!is_connected(computers)) return failure(kNotConnected);
  return {};
}

std::expected<void, std::string> find_adjacent_space(ComputerLayout& layout,
                                                     ComputerPlacement placement) {
  if (layout.computers.size() >= kMaxLinkedComputers) {
    return std::unexpected(fmt::format("You can link up to {} computers", kMaxLinkedComputers));
  }
  // "local" first, then the placements that were there before, in order.
  const std::vector<records::AreaRect> anchors = records::collect_occupied_areas(layout);
  layout.computers.push_back(std::move(placement));
  for (const records::AreaRect& anchor : anchors) {
    ComputerPlacement& added = layout.computers.back();
    const std::array<std::pair<double, double>, 4> positions{{
        {anchor.x + anchor.width, anchor.y},   // right
        {anchor.x - added.width, anchor.y},    // left
        {anchor.x, anchor.y - added.height},   // above
        {anchor.x, anchor.y + anchor.height},  // below
    }};
    for (const auto& [x, y] : positions) {
      added.x = x;
      added.y = y;
      if (validate_computer_layout(layout)) return {};
    }
  }
  layout.computers.pop_back();
  return failure(kNoAdjacentSpace);
}

std::expected<void, std::string> remove_computer_from_layout(ComputerLayout& layout,
                                                             std::string_view id) {
  ComputerLayout rest;
  rest.computers.reserve(layout.computers.size());
  for (const ComputerPlacement& p : layout.computers) {
    if (p.id != id) rest.computers.push_back(p);
  }
  if (validate_computer_layout(rest)) {
    layout = std::move(rest);
    return {};
  }
  // The removed computer held others to this one: keep each where it still fits, else move it
  // beside the computers already kept. Every step leaves a valid arrangement.
  ComputerLayout rebuilt;
  rebuilt.computers.reserve(rest.computers.size());
  for (ComputerPlacement& q : rest.computers) {
    rebuilt.computers.push_back(q);
    if (validate_computer_layout(rebuilt)) continue;
    rebuilt.computers.pop_back();
    auto placed = find_adjacent_space(rebuilt, std::move(q));
    if (!placed) return placed;
  }
  layout = std::move(rebuilt);
  return {};
}

std::expected<ComputerLayout, std::string> rebase_shared_arrangement(const ComputerLayout& shared,
                                                                     std::string_view sender_id,
                                                                     std::string_view sender_name,
                                                                     std::string_view local_id) {
  if (auto valid = validate_computer_layout(shared); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  const auto ours = std::find_if(shared.computers.begin(), shared.computers.end(),
                                 [&](const ComputerPlacement& p) { return p.id == local_id; });
  if (ours == shared.computers.end()) return failure(kSharedArrangementMissesUs);
  const Rect unit = rect_of(*ours);

  ComputerLayout rebased;
  rebased.computers.reserve(shared.computers.size());
  rebased.computers.push_back({
      .id = std::string(sender_id),
      .name = std::string(sender_name),
      // Subtracted from zero rather than negated: a sender at 0 stays at 0, not at -0, which
      // the arrangement's JSON would show as "-0.0".
      .x = (0.0 - unit.x) / unit.width,
      .y = (0.0 - unit.y) / unit.height,
      .width = 1 / unit.width,
      .height = 1 / unit.height,
      .enabled = true,
  });
  for (auto p = shared.computers.begin(); p != shared.computers.end(); ++p) {
    if (p == ours) continue;
    rebased.computers.push_back({
        .id = p->id,
        .name = p->name,
        .x = (p->x - unit.x) / unit.width,
        .y = (p->y - unit.y) / unit.height,
        .width = p->width / unit.width,
        .height = p->height / unit.height,
        .enabled = p->enabled,
    });
  }
  if (auto valid = validate_computer_layout(rebased); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return rebased;
}

bool is_valid_topology(const DisplayTopology& topology) {
  const auto side_ok = [](double side) {
    return std::isfinite(side) && side >= kMinTopologySide && side <= kMaxTopologySide;
  };
  if (topology.monitors.empty() || topology.monitors.size() > kMaxTopologyMonitors) return false;
  if (!side_ok(topology.width) || !side_ok(topology.height)) return false;
  return std::all_of(
      topology.monitors.begin(), topology.monitors.end(), [&](const records::DisplayMonitor& m) {
        return std::isfinite(m.x) && std::isfinite(m.y) && std::isfinite(m.width) &&
               std::isfinite(m.height) && m.x >= 0 && m.y >= 0 && m.width > 0 && m.height > 0 &&
               m.x + m.width <= topology.width + 1 && m.y + m.height <= topology.height + 1 &&
               m.kind.size() <= kMaxMonitorKindBytes;
      });
}

std::optional<PointerCrossing> map_pointer_across_layout(const ComputerLayout& layout,
                                                         std::optional<std::string_view> current_id,
                                                         const DisplayTopology* topology, double x,
                                                         double y, double dx, double dy) {
  const Movement move{x, y, dx, dy};
  if (topology == nullptr || !is_valid_topology(*topology)) {
    return cross_into_arrangement(layout, current_id, move);
  }
  const auto from_edge = leave_monitors(*topology, move);
  if (!from_edge) return std::nullopt;
  return cross_into_arrangement(layout, current_id, *from_edge);
}

NormalisedPoint clamp_to_nearest_monitor(const DisplayTopology& topology, double x, double y,
                                         double margin) {
  if (!is_valid_topology(topology) || !std::isfinite(x) || !std::isfinite(y)) return {x, y};
  const double w = topology.width;
  const double h = topology.height;
  const double qx = x * w;
  const double qy = y * h;
  std::optional<NormalisedPoint> nearest;  // pixels until the answer
  double nearest_distance = 0;
  for (const records::DisplayMonitor& m : topology.monitors) {
    // fmax and fmin pass over a NaN margin as if it were 0. The inset never passes the middle of
    // a small monitor.
    const double inset =
        std::fmin(std::fmax(margin, 0.0), std::fmin((m.width - 1) / 2, (m.height - 1) / 2));
    const double cx = std::min(std::max(qx, m.x + inset), m.x + m.width - 1 - inset);
    const double cy = std::min(std::max(qy, m.y + inset), m.y + m.height - 1 - inset);
    const double distance = (cx - qx) * (cx - qx) + (cy - qy) * (cy - qy);
    if (nearest && distance >= nearest_distance) continue;
    nearest = NormalisedPoint{cx, cy};
    nearest_distance = distance;
  }
  if (!nearest) return {x, y};
  return {nearest->x / w, nearest->y / h};
}

}  // namespace tessarix::computer_link
