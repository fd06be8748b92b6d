// The LAN discovery responder on UDP P+2: it answers the probe "TESSARIX_DISCOVER_V1" with the
// reply text, within an allowance per source address, and broadcasts the same text to
// 255.255.255.255 on its own port every 750 ms.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/clock.h"

namespace tessarix::server {

inline constexpr std::string_view kDiscoveryProbe = "TESSARIX_DISCOVER_V1";
inline constexpr std::string_view kDiscoveryReplyHeader = "TESSARIX_HERE_V1";
inline constexpr std::chrono::milliseconds kDiscoveryBroadcastInterval{750};
// Anything longer is cut to this and so is never the probe.
inline constexpr std::size_t kDiscoveryReceiveBuffer = 128;
// Lines 2 and 3 of the reply hold at most this many characters.
inline constexpr std::size_t kDiscoveryLineCharacters = 80;

// The reply is 3.2 times the probe and a probe's source address is not checked, so replies are
// limited per source: a phone's few probes are all answered, while a flood with a forged source
// gets a trickle. Each source may take this many replies at once ...
inline constexpr std::uint32_t kDiscoveryReplyBurst = 8;
// ... and earns one more every this long.
inline constexpr std::chrono::milliseconds kDiscoveryReplyInterval{500};
// Sources followed at once. A source whose allowance is whole again is forgotten first (it would
// be answered the same); with every one still spending, a new source waits without a reply.
inline constexpr std::size_t kDiscoverySourcesFollowed = 256;

// A token bucket per source address, read on the injected clock. Not locked: the responder's
// strand owns it.
class DiscoveryReplyLimit {
 public:
  // Whether a probe from `source` gets a reply now; spends one reply of its allowance when so.
  bool allow(const boost::asio::ip::address& source, std::chrono::steady_clock::time_point now);
  std::size_t sources_followed() const { return buckets_.size(); }

 private:
  struct Bucket {
    std::uint32_t replies = kDiscoveryReplyBurst;
    std::chrono::steady_clock::time_point earned_until{};
  };
  // Adds the replies earned since the bucket was last looked at.
  static void refill(Bucket& bucket, std::chrono::steady_clock::time_point now);
  bool make_room(std::chrono::steady_clock::time_point now);

  std::map<boost::asio::ip::address, Bucket> buckets_;
};

// Unicode control characters: U+0000-U+001F and U+007F-U+009F.
bool is_control_character(char32_t c);

// Four lines joined by line feeds: the header, the identifier without control characters, the
// name with each control character as one blank, the port. Lines 2 and 3 are cut to 80 characters
// (Unicode scalar values; a byte that is not UTF-8 counts as one character and is kept).
std::string discovery_reply_text(std::string_view desktop_id, std::string_view desktop_name,
                                 std::uint16_t port);

// Whether a received datagram is the probe: exactly its 20 bytes.
bool is_discovery_probe(std::string_view datagram);

// Binds `address` (a numeric socket address text), then answers probes (within each source's
// allowance, on `clock`) and broadcasts until receiving fails; answers that failure. Receive
// errors that only report an earlier reply sent to a closed port, or a datagram too long for the
// buffer, are not failures.
boost::asio::awaitable<std::expected<void, std::string>> run_lan_discovery(
    std::shared_ptr<const runtime::Clock> clock, std::string address);

}  // namespace tessarix::server
