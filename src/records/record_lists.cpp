// The one-pass list builders over live tables; the filters and orders are in the header.
#include "records/record_lists.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace tessarix::records {

namespace {

// The encodings of the Unicode White_Space characters outside ASCII. In valid UTF-8 these byte
// runs stand for nothing else, so a byte search is exact.
constexpr std::array<std::string_view, 19> kWideWhiteSpace{
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_white_space(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool has_white_space(std::string_view text) {
  if (std::ranges::any_of(text, is_ascii_white_space)) return true;
  const auto found = [&](std::string_view run) { return text.find(run) != std::string_view::npos; };
  return std::ranges::any_of(kWideWhiteSpace, found);
}

constexpr std::array<std::string_view, 16> kGamepadButtonWords{
    "dpad_up",     "dpad_down",   "dpad_left",    "dpad_right", "start",    "back", "left_stick",
    "right_stick", "left_bumper", "right_bumper", "guide",      "reserved", "a",    "b",
    "x",           "y",
};

}  // namespace

std::vector<std::string> collect_argument_strings(const JsonValue* args) {
  std::vector<std::string> out;
  const JsonArray* items = args != nullptr ? args->as_array() : nullptr;
  if (items == nullptr) return out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    const std::string* text = item.as_text();
    out.push_back(text != nullptr ? *text : std::string());
  }
  return out;
}

bool application_arguments_are_valid(std::span<const std::string> arguments) {
  if (arguments.size() > kMaxApplicationArguments) return false;
  return std::ranges::all_of(arguments, [](const std::string& argument) {
    return argument.size() <= kMaxApplicationArgumentBytes &&
           argument.find('\0') == std::string::npos;
  });
}

std::string quote_windows_argument(std::string_view argument) {
  if (!argument.empty() && argument.find('"') == std::string_view::npos &&
      !has_white_space(argument)) {
    return std::string(argument);
  }
  std::string out;
  out.reserve(argument.size() + 2);
  out.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      out.push_back(c);
      continue;
    }
    // The backslashes before a quote are doubled, and one more escapes the quote itself.
    if (c == '"') out.append(backslashes + 1, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes, '\\');
  out.push_back('"');
  return out;
}

std::vector<std::string> collect_quoted_arguments(std::span<const std::string> arguments) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const auto& argument : arguments) out.push_back(quote_windows_argument(argument));
  return out;
}

std::vector<std::string> collect_keyboard_modifiers(const JsonValue* modifiers) {
  std::vector<std::string> out;
  const JsonArray* items = modifiers != nullptr ? modifiers->as_array() : nullptr;
  if (items == nullptr) return out;
  for (const auto& item : *items) {
    if (const std::string* text = item.as_text()) out.push_back(*text);
  }
  return out;
}

std::vector<std::string_view> collect_pressed_button_names(std::uint16_t buttons) {
  std::vector<std::string_view> out;
  for (std::size_t bit = 0; bit < kGamepadButtonWords.size(); ++bit) {
    if ((buttons >> bit) & 1u) out.push_back(kGamepadButtonWords[bit]);
  }
  return out;
}

std::vector<DisplaySessionItem> collect_display_session_statuses(
    const SecondScreenSessions& sessions) {
  std::vector<DisplaySessionItem> out;
  out.reserve(sessions.size());
  for (const auto& [key, status] : sessions) out.push_back({key, status});
  std::ranges::sort(out, [](const DisplaySessionItem& a, const DisplaySessionItem& b) {
    return std::tie(a.status.origin_x, a.status.origin_y, a.key) <
           std::tie(b.status.origin_x, b.status.origin_y, b.key);
  });
  return out;
}

std::vector<LinkedComputer> collect_linked_computers(std::span<const StoredComputerLink> links) {
  std::vector<LinkedComputer> out;
  out.reserve(links.size());
  for (const auto& link : links) out.push_back(linked_computer_of(link));
  return out;
}

std::vector<StoredComputerLink> collect_links_except(std::span<const StoredComputerLink> links,
                                                     std::string_view removed_id) {
  std::vector<StoredComputerLink> out;
  for (const auto& link : links) {
    if (link.id != removed_id) out.push_back(link);
  }
  return out;
}

void order_nearby_computers(std::vector<LinkedComputer>& computers) {
  // std::string compares as unsigned bytes, a prefix first.
  std::ranges::stable_sort(computers, {}, &LinkedComputer::name);
}

std::vector<AreaRect> collect_occupied_areas(const ComputerLayout& layout) {
  std::vector<AreaRect> out;
  out.reserve(layout.computers.size() + 1);
  out.push_back({0.0, 0.0, 1.0, 1.0});
  for (const auto& p : layout.computers) out.push_back({p.x, p.y, p.width, p.height});
  return out;
}

std::vector<std::string> collect_relay_destinations(const RelayRoutes& relays) {
  std::vector<std::string> out;
  out.reserve(relays.size());
  for (const auto& [id, route] : relays) out.push_back(id);
  return out;
}

std::vector<std::string> collect_routes_via(const RelayRoutes& relays, std::string_view via) {
  std::vector<std::string> out;
  for (const auto& [id, route] : relays) {
    if (route.via == via) out.push_back(id);
  }
  return out;
}

std::vector<std::string> collect_ended_connection_entries(const InboundComputers& inbound,
                                                          std::string_view device_token,
                                                          std::string_view connection_id) {
  std::vector<std::string> out;
  for (const auto& [id, entry] : inbound) {
    if (entry.device_token == device_token && entry.connection_id == connection_id) {
      out.push_back(id);
    }
  }
  return out;
}

ComputerIds collect_directly_reachable(const InboundComputers& inbound,
                                       const ComputerSessions& sessions) {
  ComputerIds out;
  for (const auto& [id, entry] : inbound) out.insert(id);
  for (const auto& [id, session] : sessions) {
    if (session.connected) out.insert(id);
  }
  return out;
}

std::vector<std::string> collect_unannounced_computers(const RelayRoutes& before,
                                                       const RelayRoutes& after) {
  std::vector<std::string> out;
  for (const auto& [id, route] : before) {
    if (!after.contains(id)) out.push_back(id);
  }
  return out;
}

std::vector<AnnouncedPeer> collect_peer_entries(const InboundComputers& inbound) {
  std::vector<AnnouncedPeer> out;
  out.reserve(inbound.size());
  for (const auto& [id, entry] : inbound) {
    out.push_back({id, entry.name, entry.device_token, entry.topology});
  }
  return out;
}

std::vector<JsonValue> collect_peers_for_recipient(std::span<const PeerEntry> peers,
                                                   std::string_view recipient) {
  std::vector<JsonValue> out;
  for (const auto& peer : peers) {
    if (peer.id == recipient || (peer.via && *peer.via == recipient)) continue;
    out.push_back(peer.entry);
  }
  return out;
}

std::map<std::string, DisplayTopology> collect_reachable_topologies(
    const RelayRoutes& relays, const ComputerSessions& sessions, const InboundComputers& inbound) {
  std::map<std::string, DisplayTopology> out;
  for (const auto& [id, route] : relays) out.insert_or_assign(id, route.topology);
  for (const auto& [id, session] : sessions) {
    if (session.connected && session.topology) out.insert_or_assign(id, *session.topology);
  }
  for (const auto& [id, entry] : inbound) out.insert_or_assign(id, entry.topology);
  return out;
}

std::vector<std::filesystem::path> collect_lyrics_cache_candidates(
    std::span<const std::filesystem::path> folders, std::span<const std::string> names) {
  std::vector<std::filesystem::path> out;
  out.reserve(folders.size() * names.size());
  for (const auto& folder : folders) {
    for (const auto& name : names) out.push_back(folder / name);
  }
  return out;
}

}  // namespace tessarix::records
