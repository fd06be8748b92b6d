// Where the window's page may go and who it is, decided from addresses alone: the origin of an
// address as the webview reports it, whether a navigation stays, goes to the system browser or is
// refused, and the call origin of the page that invokes a command. Toolkit-free, so that the
// decisions are tested without a display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/command_access.h"

namespace tessarix::shell {

// "scheme://host[:port]" of an absolute address, scheme and host in lower case, the port as
// written; empty for an address without an authority ("about:blank", "data:...") or one that is
// not absolute.
std::string origin_of(std::string_view address);

enum class NavigationVerdict : std::uint8_t {
  stay,             // the embedded interface itself
  open_in_browser,  // an http or https address: the system browser shows it, the window stays
  refuse,           // anything else
};

NavigationVerdict navigation_verdict(std::string_view address);

// local only when the page's address has exactly the embedded origin.
CallOrigin call_origin_of(std::string_view page_address);

}  // namespace tessarix::shell
