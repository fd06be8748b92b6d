// The tests an announcement passes before it counts as a computer, the merge by identifier, and
// the probes that choose each computer's address.
#include "computer_link/nearby_computers.h"

#include <map>
#include <utility>

#include "computer_link/computer_link_store.h"
#include "computer_link/computer_pairing.h"
#include "platform/service_browser.h"
#include "records/record_lists.h"
#include "records/text_decoding.h"
#include "runtime/ascii_text.h"

namespace tessarix::computer_link {
namespace {

// The instance part of a full name ends where the service type begins.
constexpr std::string_view kServiceTypeMark = "._quillmarsh.";

bool is_hex_text(std::string_view text) {
  for (const char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

char lowered_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (lowered_ascii(a[k]) != lowered_ascii(b[k])) return false;
  }
  return true;
}

const std::string* txt_value(const platform::ResolvedService& service, std::string_view key) {
  const auto found = service.txt.find(key);
  return found == service.txt.end() ? nullptr : &found->second;
}

std::string_view display_name_of(std::string_view full_name) {
  return runtime::trim_ascii_space(full_name.substr(0, full_name.find(kServiceTypeMark)));
}

// The first `limit` characters of valid UTF-8, never cutting one in two.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < limit && end < text.size(); ++count) {
    end += records::decode_utf8_scalar(text, end)->length;
  }
  return std::string(text.substr(0, end));
}

// An announcement that passed every test.
struct Announcement {
  std::string_view id;
  std::string_view fingerprint;
  std::string_view name;
  state::LinkCandidates addresses;
};

// The announcement of another computer that runs the program, or none. The tests run in this
// order and the first that fails drops it. The texts also have to be UTF-8: they are shown, and
// the desktop's interface reads the list as JSON.
std::optional<Announcement> accepted(const platform::ResolvedService& service,
                                     std::string_view own_desktop_id) {
  const std::string* id = txt_value(service, "id");
  const std::string* fingerprint = txt_value(service, "fp");
  if (!id || !fingerprint) return std::nullopt;
  if (*id == own_desktop_id) return std::nullopt;
  if (id->empty() || id->size() > kMaxNearbyIdBytes) return std::nullopt;
  if (!records::is_valid_utf8(*id)) return std::nullopt;
  const std::string* version = txt_value(service, "version");
  if (!version || *version != kNearbyProtocolVersion) return std::nullopt;
  if (fingerprint->size() != kComputerLinkFingerprintBytes) return std::nullopt;
  if (service.port != kNearbyServicePort) return std::nullopt;
  if (!is_hex_text(*fingerprint)) return std::nullopt;
  state::LinkCandidates announced;
  for (const platform::Ipv4Address& address : service.addresses) {
    announced.insert(state::Ipv4Address(address.value));
  }
  state::LinkCandidates addresses = collect_private_ipv4_addresses(announced);
  if (addresses.empty()) return std::nullopt;
  const std::string_view name = display_name_of(service.full_name);
  if (!records::is_valid_utf8(name)) return std::nullopt;
  return Announcement{*id, *fingerprint, name, std::move(addresses)};
}

// Ordered by identifier, which is the order computers with equal names are listed in.
using Candidates = std::map<std::string, NearbyCandidate, std::less<>>;

void merge(Candidates& candidates, const Announcement& announcement) {
  auto known = candidates.find(announcement.id);
  if (known == candidates.end()) {
    if (candidates.size() >= kMaxNearbyComputers) return;
    known = candidates
                .emplace(std::string(announcement.id),
                         NearbyCandidate{
                             .name = first_characters(announcement.name, kMaxNearbyNameCharacters),
                             .fingerprint = std::string(announcement.fingerprint),
                             .addresses = {},
                         })
                .first;
  }
  // Another fingerprint under a known identifier is someone else's claim to it: it adds nothing.
  if (!equal_ignoring_case(known->second.fingerprint, announcement.fingerprint)) return;
  for (const state::Ipv4Address& address : announcement.addresses) {
    if (known->second.addresses.size() >= kMaxNearbyAddressesPerComputer) return;
    known->second.addresses.insert(address);
  }
}

}  // namespace

std::optional<NearbyComputer> nearby_computer_from_service(std::string_view id,
                                                           const NearbyCandidate& candidate,
                                                           state::LinkConnector& connector) {
  const auto address =
      state::choose_link_address(candidate.addresses, connector, kNearbyServicePort);
  if (!address) return std::nullopt;
  return NearbyComputer{std::string(id), candidate.name, address->to_string(),
                        candidate.fingerprint};
}

std::expected<std::vector<NearbyComputer>, std::string> discover_nearby_computers_body(
    platform::ServiceBrowser& browser, std::string_view own_desktop_id,
    state::LinkConnector& connector, std::chrono::milliseconds browse_window) {
  Candidates candidates;
  auto browsed = browser.browse(kNearbyServiceType, browse_window,
                                [&](const platform::ResolvedService& service) {
                                  if (auto announcement = accepted(service, own_desktop_id)) {
                                    merge(candidates, *announcement);
                                  }
                                });
  if (!browsed) return std::unexpected(std::move(browsed.error()));
  return records::collect_nearby_computers(candidates, [&](const Candidates::value_type& entry) {
    return nearby_computer_from_service(entry.first, entry.second, connector);
  });
}

}  // namespace tessarix::computer_link
