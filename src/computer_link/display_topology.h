// This computer's display topology as linked computers exchange it: the monitors that the
// displays facility reports, measured from the top-left corner of the box around them. Keeping a
// short-lived copy for the pointer is InputTopologyCache's; judging a topology a peer sent is
// is_valid_topology's.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "computer_link/computer_input.h"
#include "platform/displays.h"
#include "platform/input_injection.h"
#include "records/computer_link_records.h"

namespace tessarix::computer_link {

// The one kind this computer gives its monitors: the desktop does not say which one is built in.
inline constexpr std::string_view kLocalMonitorKind = "external";

// The monitors in their given order, numbered from 1, each placed relative to the box that
// encloses them all, so no position is negative. Monitors without a positive size are left out
// and take no number; none when no monitor is left. Nothing is capped: a desktop with too many
// monitors, or one too large, is refused by the computer that receives it.
std::optional<records::DisplayTopology> topology_of_monitors(
    std::span<const platform::Monitor> monitors);

// A fresh topology on every call, on the caller's thread and for as long as the displays take to
// enumerate. When they report no monitor, one primary monitor over the screen size that `screen`
// reports (topology_of_desktop). Keeps no state of its own.
records::DisplayTopology enumerate_display_topology(platform::Displays& displays,
                                                    platform::InputInjector& screen);

// enumerate_display_topology over the two facilities, as the source the wiring hands to
// ComputerInputOptions::topology; the source shares them for as long as it lives. Without a
// displays facility, the injector's screen alone.
TopologySource display_topology_source(std::shared_ptr<platform::Displays> displays,
                                       std::shared_ptr<platform::InputInjector> screen);

}  // namespace tessarix::computer_link
