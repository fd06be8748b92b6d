// The page GET "/web" shows to a browser on this computer: the open pairing session's PIN with
// its countdown, and how to pair. Every inserted text is HTML-escaped.
#pragma once

#include <string>
#include <string_view>

namespace tessarix::server {

struct LandingPageValues {
  std::string_view desktop_name;
  std::string_view platform;
  std::string_view pin;
  std::string_view expires_at;
};

// "&", "<", ">", '"' and "'" as character references; everything else unchanged.
std::string html_escaped(std::string_view text);

std::string landing_page_html(const LandingPageValues& values);

}  // namespace tessarix::server
