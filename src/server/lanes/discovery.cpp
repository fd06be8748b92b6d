// The discovery reply text and the responder: one strand carries the receive loop and the
// broadcast loop, so the socket is never used from two threads at once.
#include "server/lanes/discovery.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "records/text_decoding.h"
#include "core/server_addresses.h"
#include "server/lanes/udp_lanes.h"
#include "server/lanes/udp_receive_loop.h"
#include "state/config_folder.h"
#include "state/pairing.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using asio::awaitable;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// One character of UTF-8 text: its scalar value and its bytes. A byte that starts no valid
// sequence is a character of its own (value 0xFFFD, so never a control character).
struct Character {
  char32_t value;
  std::string_view bytes;
};

Character next_character(std::string_view text) {
  const auto scalar = records::decode_utf8_scalar(text, 0);
  if (!scalar) return {0xFFFD, text.substr(0, 1)};
  return {scalar->code, text.substr(0, scalar->length)};
}

// Each control character removed (`replacement` empty) or replaced, then cut to the limit.
std::string cleaned_line(std::string_view text, std::string_view replacement) {
  std::string line;
  std::size_t characters = 0;
  while (!text.empty() && characters < kDiscoveryLineCharacters) {
    const auto character = next_character(text);
    text.remove_prefix(character.bytes.size());
    if (is_control_character(character.value)) {
      if (replacement.empty()) continue;
      line += replacement;
    } else {
      line += character.bytes;
    }
    ++characters;
  }
  return line;
}

// The bookkeeping the two loops share.
struct Responder {
  explicit Responder(ip::udp::socket bound, asio::any_io_executor executor, std::string text,
                     ip::udp::endpoint target)
      : socket(std::move(bound)), timer(executor), reply(std::move(text)), broadcast(target) {}
  ip::udp::socket socket;
  asio::steady_timer timer;
  std::string reply;
  ip::udp::endpoint broadcast;
  DiscoveryReplyLimit limit;
  bool stopped = false;
};

awaitable<void> broadcast_loop(std::shared_ptr<Responder> responder) {
  // The real steady clock: `next` is the deadline of an asio steady_timer, a real wait.
  auto next = std::chrono::steady_clock::now();
  while (!responder->stopped) {
    // A failed send is dropped: the next tick tries again.
    (void)co_await responder->socket.async_send_to(asio::buffer(responder->reply),
                                                   responder->broadcast, nothrow);
    next += kDiscoveryBroadcastInterval;
    responder->timer.expires_at(next);
    auto [error] = co_await responder->timer.async_wait(nothrow);
    if (error) co_return;
  }
}

// Errors that a datagram socket reports for something other than its own failure; every other
// one ends the responder (and its retry wrapper starts it again).
bool is_passing_receive_error(const boost::system::error_code& error) {
  return error == asio::error::connection_refused || error == asio::error::message_size ||
         error == asio::error::connection_reset;
}

bool ends_responding(const boost::system::error_code& error) {
  return !is_passing_receive_error(error);
}

awaitable<std::expected<void, std::string>> respond_on_strand(
    std::shared_ptr<const runtime::Clock> clock, std::string address) {
  const auto executor = co_await asio::this_coro::executor;
  auto socket = bind_udp_socket(executor, address);
  if (!socket) co_return std::unexpected(socket.error());
  boost::system::error_code error;
  socket->set_option(asio::socket_base::broadcast(true), error);
  if (error) co_return std::unexpected(error.message());
  const std::string reply = discovery_reply_text(state::desktop_id(), state::desktop_display_name(),
                                                 discovery_port(address));
  const auto parsed = parse_socket_address(address);
  if (!parsed) co_return std::unexpected("invalid socket address");
  const ip::udp::endpoint target(ip::address_v4::broadcast(), parsed->port);
  auto responder = std::make_shared<Responder>(std::move(*socket), executor, reply, target);
  asio::co_spawn(executor, broadcast_loop(responder), asio::detached);

  std::array<std::uint8_t, kDiscoveryReceiveBuffer> datagram{};
  auto outcome = co_await receive_datagrams(
      responder->socket, datagram, &ends_responding,
      [&](std::span<const std::uint8_t> bytes, const ip::udp::endpoint& sender) -> awaitable<void> {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (is_discovery_probe(text) &&
            responder->limit.allow(sender.address(), clock->steady_now())) {
          (void)co_await responder->socket.async_send_to(asio::buffer(responder->reply), sender,
                                                         nothrow);
        }
      });
  responder->stopped = true;
  responder->timer.cancel();
  co_return outcome;
}

}  // namespace

void DiscoveryReplyLimit::refill(Bucket& bucket, std::chrono::steady_clock::time_point now) {
  if (bucket.replies >= kDiscoveryReplyBurst) {
    bucket.earned_until = now;
    return;
  }
  const auto earned = (now - bucket.earned_until) / kDiscoveryReplyInterval;
  if (earned <= 0) return;
  if (earned >= kDiscoveryReplyBurst - bucket.replies) {
    bucket.replies = kDiscoveryReplyBurst;
    bucket.earned_until = now;
    return;
  }
  bucket.replies += static_cast<std::uint32_t>(earned);
  bucket.earned_until += earned * kDiscoveryReplyInterval;
}

bool DiscoveryReplyLimit::make_room(std::chrono::steady_clock::time_point now) {
  if (buckets_.size() < kDiscoverySourcesFollowed) return true;
  for (auto entry = buckets_.begin(); entry != buckets_.end();) {
    refill(entry->second, now);
    entry =
        entry->second.replies >= kDiscoveryReplyBurst ? buckets_.erase(entry) : std::next(entry);
  }
  return buckets_.size() < kDiscoverySourcesFollowed;
}

bool DiscoveryReplyLimit::allow(const boost::asio::ip::address& source,
                                std::chrono::steady_clock::time_point now) {
  auto found = buckets_.find(source);
  if (found == buckets_.end()) {
    if (!make_room(now)) return false;
    found = buckets_.emplace(source, Bucket{kDiscoveryReplyBurst, now}).first;
  }
  refill(found->second, now);
  if (found->second.replies == 0) return false;
  --found->second.replies;
  return true;
}

bool is_control_character(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string discovery_reply_text(std::string_view desktop_id, std::string_view desktop_name,
                                 std::uint16_t port) {
  return std::string(kDiscoveryReplyHeader) + '\n' + cleaned_line(desktop_id, "") + '\n' +
         cleaned_line(desktop_name, " ") + '\n' + std::to_string(port);
}

bool is_discovery_probe(std::string_view datagram) {
  return datagram == kDiscoveryProbe;
}

awaitable<std::expected<void, std::string>> run_lan_discovery(
    std::shared_ptr<const runtime::Clock> clock, std::string address) {
  const auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(executor),
                                    respond_on_strand(std::move(clock), std::move(address)),
                                    asio::use_awaitable);
}

}  // namespace tessarix::server
