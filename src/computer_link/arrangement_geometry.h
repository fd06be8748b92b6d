// The geometry of the arrangement of linked computers: the rules an arrangement obeys, placing,
// removing and re-centring computers, checking a display topology, and the two questions the
// pointer asks as it moves. Pure functions of their arguments; storing, sharing and the hooks that
// call them belong to the rest of the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/computer_link_records.h"

namespace tessarix::computer_link {

// Arrangement units: this computer's whole screen is the unit square at (0, 0) named "local"; x
// grows to the right and y downward. The square is implied, never stored as a placement.
inline constexpr std::string_view kLocalComputerId = "local";

inline constexpr std::size_t kMaxLinkedComputers = 5;
inline constexpr std::size_t kMaxPlacementIdBytes = 128;
inline constexpr std::size_t kMaxPlacementNameBytes = 120;
inline constexpr double kMaxLayoutCoordinate = 32;
inline constexpr double kMinPlacementSize = 0.05;
inline constexpr double kMaxPlacementSize = 16;
// Screens may overlap by this much, and edges this close count as touching, so that a hand-dragged
// arrangement need not line up exactly.
inline constexpr double kLayoutTolerance = 0.035;
// Shorter shared edges are too narrow to aim the pointer through.
inline constexpr double kMinSharedEdge = 0.12;

inline constexpr double kMinTopologySide = 1;
inline constexpr double kMaxTopologySide = 32768;
inline constexpr std::size_t kMaxTopologyMonitors = 16;
inline constexpr std::size_t kMaxMonitorKindBytes = 32;

inline constexpr std::string_view kDuplicateOrEmptyId =
    "Linked computer IDs must be unique and nonempty";
inline constexpr std::string_view kBadPlacementName =
    "Linked computer names must be between 1 and 120 characters";
inline constexpr std::string_view kOutsideLayoutBounds =
    "Computer positions or sizes are outside the layout bounds";
inline constexpr std::string_view kNotConnected =
    "Every linked computer must touch this computer or another linked computer";
inline constexpr std::string_view kNoAdjacentSpace =
    "No adjacent space is available for this computer";
inline constexpr std::string_view kSharedArrangementMissesUs =
    "The shared arrangement does not include this computer";
// "{name} overlaps another computer", "A layout supports up to 5 linked computers" and "You can
// link up to 5 computers" are formatted where they are answered.

using records::ComputerLayout;
using records::ComputerPlacement;
using records::DisplayTopology;

// The edge of the screen the pointer leaves.
enum class ScreenEdge : std::uint8_t { left = 0, right = 1, top = 2, bottom = 3 };

struct PointerCrossing {
  // 0..1 along the entered edge of the target, from its top (left and right edges) or its left
  // (top and bottom edges).
  double along = 0;
  // How far the movement went past the edge, in units of the screen being left.
  double depth = 0;
  // The entered computer: an id of the arrangement passed in, or kLocalComputerId. It views that
  // arrangement (so the hook's per-move question allocates nothing) and lives only as long as it.
  std::string_view target_id;
  ScreenEdge edge = ScreenEdge::left;

  friend bool operator==(const PointerCrossing&, const PointerCrossing&) = default;
};

// A position normalised to a computer's topology: 0..1 across its width and height.
struct NormalisedPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const NormalisedPoint&, const NormalisedPoint&) = default;
};

// Nothing, or the first rule the arrangement breaks: count, then each placement's id, name and
// bounds in order, then overlaps, then whether every computer is reachable from "local" through
// touching edges. `enabled` is not looked at.
std::expected<void, std::string> validate_computer_layout(const ComputerLayout& layout);

// Appends `placement` (keeping its size) at the first position beside "local" or beside one of
// the placements, in that order, trying right, left, above and below of each, where the whole
// arrangement stays valid. On failure the arrangement is left as it was.
std::expected<void, std::string> find_adjacent_space(ComputerLayout& layout,
                                                     ComputerPlacement placement);

// Removes every placement with `id`; when that strands others, rebuilds the arrangement keeping
// each remaining computer where it is when it still fits, else moving it beside the others. On
// failure the arrangement is left as it was.
std::expected<void, std::string> remove_computer_from_layout(ComputerLayout& layout,
                                                             std::string_view id);

// `shared` is arranged around its sender's screen; the answer is the same arrangement around this
// computer's screen (`local_id` in `shared`), the sender first, enabled, then the others in order.
std::expected<ComputerLayout, std::string> rebase_shared_arrangement(const ComputerLayout& shared,
                                                                     std::string_view sender_id,
                                                                     std::string_view sender_name,
                                                                     std::string_view local_id);

// 1 to 16 monitors, finite sides of 1 to 32768 pixels, each monitor finite, inside the desktop
// (one pixel of slack on the right and bottom) and with a kind of at most 32 bytes.
bool is_valid_topology(const DisplayTopology& topology);

// Where a movement (dx, dy) from (x, y), all normalised to the current computer, leaves that
// computer's monitors and enters a neighbour of the arrangement. `current_id` none is this
// computer; a topology that is none or invalid leaves the current computer's unit square as the
// only edge. None when the pointer stays, lands on another monitor of the same computer, or finds
// no enabled neighbour across the edge.
std::optional<PointerCrossing> map_pointer_across_layout(const ComputerLayout& layout,
                                                         std::optional<std::string_view> current_id,
                                                         const DisplayTopology* topology, double x,
                                                         double y, double dx, double dy);
// The answer views the arrangement's ids, so a temporary arrangement would leave it dangling.
std::optional<PointerCrossing> map_pointer_across_layout(ComputerLayout&& layout,
                                                         std::optional<std::string_view> current_id,
                                                         const DisplayTopology* topology, double x,
                                                         double y, double dx, double dy) = delete;

// (x, y) moved to the nearest point of the nearest monitor, kept `margin` pixels inside its edges
// where the monitor is large enough; unchanged for an invalid topology or a non-finite point.
NormalisedPoint clamp_to_nearest_monitor(const DisplayTopology& topology, double x, double y,
                                         double margin);

}  // namespace tessarix::computer_link
