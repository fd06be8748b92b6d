// The link task's transport: where a stored link's websocket goes (the address, the URL with the
// token), and the one websocket over pinned TLS to the other computer's server, with whole
// messages in and out. Beast's websocket and Asio's TLS stream are instantiated behind this face,
// in link_socket.cpp only, so the link task's protocol code compiles without them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::computer_link {

class PinnedTlsConfig;

// The port of the other computer's TLS server, the one every link connects to.
inline constexpr std::uint16_t kLinkPort = 4180;

// Where one stored link connects, derived once per task.
struct LinkEndpoint {
  std::string address;  // the IP address as stored
  std::string host;     // the address, an IPv6 one in square brackets
  std::uint16_t port = kLinkPort;
  std::string target;  // "/ws?token=" and the token
  std::string url;     // "wss://" host ":" port target

  friend bool operator==(const LinkEndpoint&, const LinkEndpoint&) = default;
};

// None unless `address` is an IPv4 or IPv6 address (a host name, an empty text or an IPv6
// address with a zone never connects). The token goes into the query as it is, except that bytes
// a query cannot carry literally (controls, space, '"', '#', '<', '>', '\'', and bytes beyond
// ASCII) are percent-encoded, so no stored token can end the request line or add a header. The
// tokens the other computer issues contain none of them.
std::optional<LinkEndpoint> link_endpoint(std::string_view address, std::string_view token,
                                          std::uint16_t port = kLinkPort);

// One received data message; pings and pongs are answered or dropped by the websocket itself.
struct LinkMessage {
  bool is_text = false;
  std::string payload;
};

// One connection attempt's websocket. All operations run on the executor it was made with (the
// link task's strand); one read and one write may be outstanding at the same time. Destroying it
// drops the connection without a close message.
class LinkSocket {
 public:
  // The stream shares the configuration's TLS context for as long as it lives.
  LinkSocket(const boost::asio::any_io_executor& executor, const PinnedTlsConfig& config);
  ~LinkSocket();
  LinkSocket(const LinkSocket&) = delete;
  LinkSocket& operator=(const LinkSocket&) = delete;

  // TCP to the endpoint with Nagle's algorithm off, the pinned TLS handshake (no server name:
  // the peer is an address), then the websocket upgrade on the endpoint's target with nothing
  // beyond the handshake's standard headers. No time limit of its own; a stop of the calling
  // coroutine ends it between steps too. The error text says which step failed and why; it never
  // carries the token.
  boost::asio::awaitable<std::expected<void, std::string>> open(LinkEndpoint endpoint);
  // The next whole data message; none after a close message, an error or the end of the stream.
  boost::asio::awaitable<std::optional<LinkMessage>> read();
  // True once the whole text message has been handed to the connection.
  boost::asio::awaitable<bool> write_text(std::string text);
  // Shuts the TCP connection down at once; pending operations fail.
  void drop();

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace tessarix::computer_link
