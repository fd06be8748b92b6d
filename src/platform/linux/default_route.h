// Reading the kernel's IPv4 routing table (/proc/net/route) for the interface of the default
// route, so that the primary address is found without opening any socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarix::platform {

// The interface of the default route (destination and mask 0, flag "up") with the lowest metric;
// of equal metrics the first listed. None when the table has no such route or does not read.
std::optional<std::string> default_route_interface(std::string_view route_table);

}  // namespace tessarix::platform
