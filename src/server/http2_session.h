// One HTTP/2 connection of the secure listener (ALPN "h2"), driven by nghttp2 over the TLS stream:
// every stream's request is assembled within the same header and body limits as over HTTP/1.1,
// handed to the same router as its own coroutine, and answered on its stream. Websockets are not
// served here: a client that wants one negotiates "http/1.1" (no extended CONNECT is offered).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/connection_gate.h"
#include "core/connection_limits.h"
#include "server/http/http_router.h"

namespace tessarix::server {

// The ALPN name under which the secure listener's session hands a connection to this one.
inline constexpr std::string_view kHttp2Protocol = "h2";

// Streams a client may keep open at once on one connection (SETTINGS_MAX_CONCURRENT_STREAMS). It
// also bounds the route handlers running for one connection, counting those whose stream the
// client has reset meanwhile: a client that opens and resets streams in a loop gets its new
// streams refused instead of piling up handlers. What the open streams buffer together, header
// lists and bodies, is bounded by kHttp2ConnectionShare instead.
inline constexpr std::uint32_t kHttp2StreamLimit = 100;

// Frames that carry no request (SETTINGS, PING, WINDOW_UPDATE, PRIORITY, RST_STREAM, GOAWAY,
// PUSH_PROMISE and unknown types) cost the server work and earn the client nothing: a client
// may send a burst of kControlFrameBurst of them and kControlFramesPerSecond after that. A real
// client sends a handful per connection and a WINDOW_UPDATE now and then while it downloads;
// one past the budget gets a GOAWAY with ENHANCE_YOUR_CALM, as for nghttp2's own floods.
inline constexpr std::uint32_t kControlFrameBurst = 1000;
inline constexpr std::uint32_t kControlFramesPerSecond = 100;

// The control-frame budget of one connection, by the times at which the frames arrive (a
// leaky bucket kept as the time at which it would be empty again).
class ControlFrameBudget {
 public:
  explicit ControlFrameBudget(std::chrono::steady_clock::time_point now) : empty_at_(now) {}

  // False once the frame arriving at `now` is one more than the budget allows; it stays false.
  bool spend(std::chrono::steady_clock::time_point now);

 private:
  static constexpr std::chrono::steady_clock::duration kFrameCost =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds{1}) /
      kControlFramesPerSecond;

  std::chrono::steady_clock::time_point empty_at_;
  bool spent_ = false;
};

// The header lists a client sends are decoded through HPACK's table, where one byte may stand for
// a field of thousands: what the lists of one connection decode to, together, may exceed what
// the client sent by at most kHeaderLimit and kDecodedBytesPerReceivedByte times every byte it
// sent. A real client's requests, mostly references to fields it sent before, decode to a few
// dozen times their size; past the bound the connection ends with ENHANCE_YOUR_CALM at once.
inline constexpr std::size_t kDecodedBytesPerReceivedByte = 128;

// The bytes one HTTP/2 connection's open streams hold at once, of their header lists and bodies
// together (three bodies at the default limit); each also counts against its address's share of
// the body budget. A stream that would pass either is answered 503.
inline constexpr std::size_t kHttp2ConnectionShare = 3 * kDefaultBodyLimit;

// What the header lists of one connection have decoded to, against what it has received.
class HeaderDecodingBudget {
 public:
  void received(std::size_t bytes) { allowed_ = saturating_add(allowed_, saturating_times(bytes)); }
  // False once the fields decoded so far, `bytes` with them, pass what was received allows.
  bool decoded(std::size_t bytes) {
    decoded_ = saturating_add(decoded_, bytes);
    return decoded_ <= allowed_;
  }

 private:
  static std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
  }
  static std::size_t saturating_times(std::size_t bytes) {
    return bytes > SIZE_MAX / kDecodedBytesPerReceivedByte ? SIZE_MAX
                                                           : bytes * kDecodedBytesPerReceivedByte;
  }

  std::size_t allowed_ = kHeaderLimit;
  std::size_t decoded_ = 0;
};

// What a route allows as its body, by method and target (BoundRouter::body_limit_for).
using BodyLimitFor = std::function<std::size_t(http::verb, std::string_view)>;

// One stream's request as its header block and data arrive. The pseudo-header fields become the
// method and target; ":authority" is kept as the request authority that the origin check compares
// with the Host header, and becomes the Host header when the client sent none (as a conversion to
// HTTP/1.1 must, RFC 9113 8.3.1), so that routes build the same URLs as over HTTP/1.1. Header
// fields are counted as SETTINGS_MAX_HEADER_LIST_SIZE counts them (name, value, 32 bytes each)
// against kHeaderLimit. nghttp2 has already refused what HTTP/2 forbids (upper-case names,
// connection-specific fields, missing or repeated pseudo-header fields, a content-length that the
// data contradicts).
class Http2RequestAssembly {
 public:
  Http2RequestAssembly();

  // The request's head as the router's checks see it, once end_headers() has passed it.
  const HttpRequestHead& head() const { return request_; }

  // A field of the request's header block; trailer fields only count against the limit.
  void add_field(std::string_view name, std::string_view value);
  void add_trailer_field(std::string_view name, std::string_view value);

  // Once the header block is complete: 431 past the header limit, 413 when the announced
  // content-length exceeds the route's body limit, else none and the body limit is set.
  std::optional<http::status> end_headers(const BodyLimitFor& body_limit_for);
  // Appends request data; 413 once the body grows past the route's limit (nothing more is kept).
  std::optional<http::status> add_data(std::string_view data);

  // Trailer fields past the limit also refuse the request (431) when it ends.
  std::optional<http::status> trailer_refusal() const;
  bool expects_continue() const;

  http::verb method() const { return request_.method(); }
  std::string_view target() const;
  const std::optional<std::string>& authority() const { return authority_; }

  // The assembled request, moved out; call once.
  HttpRequest take_request();

 private:
  bool count(std::string_view name, std::string_view value);

  HttpRequest request_;
  std::optional<std::string> authority_;
  std::optional<std::string> cookie_;
  std::size_t header_bytes_ = 0;
  bool header_too_large_ = false;
  bool trailer_too_large_ = false;
  std::size_t body_limit_ = kDefaultBodyLimit;
};

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Serves an HTTP/2 connection whose TLS handshake selected kHttp2Protocol, on the stream's
// executor (the connection's strand), until the client leaves, a protocol error ends it (with a
// GOAWAY when nghttp2 can still send one), or it has been idle with no route running: for
// kRequestTimeLimit once a request carried a paired device's token, else for
// kUnauthenticatedRequestTimeLimit, renewed only by its requests and their answers (never by a
// PING or another control frame). A write that takes longer than kResponseTimeLimit drops the
// connection. While no stream is open the connection waits at the gate as an idle HTTP/1.1 one
// does, in `place`, which outlives the call; a full listener may then take its place, and it
// leaves with a GOAWAY. Route handlers still running at the end finish on their own and their
// answers are dropped.
boost::asio::awaitable<void> serve_http2_connection(TlsStream stream,
                                                    std::shared_ptr<const BoundRouter> router,
                                                    boost::asio::ip::tcp::endpoint peer,
                                                    ConnectionGate::Slot& place);

}  // namespace tessarix::server
