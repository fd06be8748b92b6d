// The landing page text, filled in one pass over its template.
#include "server/http/landing_page.h"

namespace tessarix::server {
namespace {

// "{name}", "{platform}", "{pin}" and "{expiresAt}" are replaced; the script reads the expiry from
// the element's data attribute, so no value is ever placed inside script text.
constexpr std::string_view kTemplate = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tessarix Companion &mdash; {name}</title>
<style>
  body { margin: 0; background: #0b0f19; color: #f8fafc;
    font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; }
  main { max-width: 600px; margin: 0 auto; padding: 32px 16px; }
  .card { background: #151d2f; border: 1px solid #1e293b; border-radius: 16px; padding: 24px;
    margin-bottom: 20px; }
  .badge { color: #38bdf8; border: 1px solid #38bdf8; border-radius: 999px; padding: 2px 10px;
    font-size: 0.8em; margin-left: 8px; vertical-align: middle; }
  .status { color: #34d399; }
  .dot { display: inline-block; width: 10px; height: 10px; border-radius: 50%;
    background: #34d399; margin-right: 6px; }
  .muted { color: #94a3b8; }
  #pin { font-family: ui-monospace, Menlo, Consolas, monospace; font-size: 3em; color: #38bdf8;
    letter-spacing: 0.2em; text-align: center; padding: 16px; border-radius: 12px;
    background: rgba(56, 189, 248, 0.15); }
  .grid { display: grid; grid-template-columns: 1fr 1fr; gap: 12px; }
  button { background: #38bdf8; color: #0b0f19; border: 0; border-radius: 8px; padding: 8px 16px; }
  footer { text-align: center; color: #94a3b8; font-size: 0.85em; }
</style>
</head>
<body>
<main>
<header>
<h1>Tessarix<span class="badge">{platform}</span></h1>
<p class="status"><span class="dot"></span>Companion server active</p>
</header>
<section class="card">
<h2>Device Pairing</h2>
<p class="muted">Enter this PIN in your Tessarix mobile app</p>
<div id="pin">{pin}</div>
<p>Expires: <span id="countdown" data-expires="{expiresAt}">calculating...</span></p>
<button type="button" onclick="location.reload()">Refresh PIN</button>
</section>
<section class="card">
<ol>
<li>Open <strong>Tessarix</strong> on your iOS, Android, or BlackBerry device.</li>
<li>Make sure your mobile device is on the same local network or connected via USB cable.</li>
<li>Select <strong>{name}</strong> and enter the 6-digit pairing PIN shown above.</li>
</ol>
</section>
<section class="card">
<h2>Server Information</h2>
<div class="grid">
<div><div class="muted">Host</div><div>{name}</div></div>
<div><div class="muted">Platform</div><div>{platform}</div></div>
<div><div class="muted">HTTP / WebSocket</div><div>Port 4177</div></div>
<div><div class="muted">Trackpad UDP</div><div>Port 4178</div></div>
</div>
</section>
<footer>Tessarix Desktop Companion &bull; Headless Linux Edition</footer>
</main>
<script>
(function () {
  var element = document.getElementById("countdown");
  var expiry = new Date(element.getAttribute("data-expires")).getTime();
  function update() {
    var d = expiry - Date.now();
    if (!(d > 0)) {
      element.textContent = "Expired (reloading...)";
      clearInterval(timer);
      setTimeout(function () { location.reload(); }, 1500);
      return;
    }
    var m = Math.floor(d / 60000);
    var s = Math.floor((d % 60000) / 1000);
    element.textContent = m + "m " + (s < 10 ? "0" : "") + s + "s";
  }
  var timer = setInterval(update, 1000);
  update();
})();
</script>
</body>
</html>
)html";

}  // namespace

std::string html_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

std::string landing_page_html(const LandingPageValues& values) {
  std::string page;
  page.reserve(kTemplate.size() + 256);
  std::string_view rest = kTemplate;
  while (!rest.empty()) {
    const auto open = rest.find('{');
    const auto close = open == std::string_view::npos ? open : rest.find('}', open);
    if (close == std::string_view::npos) {
      page += rest;
      break;
    }
    page += rest.substr(0, open);
    const auto key = rest.substr(open + 1, close - open - 1);
    if (key == "name") {
      page += html_escaped(values.desktop_name);
    } else if (key == "platform") {
      page += html_escaped(values.platform);
    } else if (key == "pin") {
      page += html_escaped(values.pin);
    } else if (key == "expiresAt") {
      page += html_escaped(values.expires_at);
    } else {
      page += rest.substr(open, close - open + 1);  // CSS and script braces stay as they are
    }
    rest.remove_prefix(close + 1);
  }
  return page;
}

}  // namespace tessarix::server
