// The request loop shared by plain and TLS connections: its limits and time limits, the checks of
// a request's head before its body, the budget of buffered bodies, and the answers to requests
// that cannot be read. Ordinary code over HttpByteStream, compiled once for both listeners.
#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/none.hpp>
#include <cstdint>
#include <utility>

#include "core/connection_limits.h"
#include "server/http/websocket_admission.h"
#include "server/http_request_loop.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using boost::system::error_code;

// Reads of a request's head grow the buffer by this much at least; an idle connection holds no
// more than that.
constexpr std::size_t kHeadReadSize = 1024;
// Reads of a chunked body: large enough that a 2 MiB body takes a few dozen reads, not thousands.
constexpr std::size_t kBodyReadSize = 64 * 1024;
// A buffer left larger than this after a request is given back before the connection idles.
constexpr std::size_t kIdleBufferCapacity = 16 * 1024;

// A client still sending the body it announced gets a reset, and with it the loss of the answer it
// has not read yet, when the connection closes on unread bytes: that much of the body (at most
// kMostDrainedBytes, within the close's time limit) is read and dropped first.
constexpr std::uint64_t kMostDrainedBytes = 1024 * 1024;
// A body this small, refused by its route, is read past and the connection goes on, as it would
// have after the body was read whole.
constexpr std::uint64_t kMostSkippedInPlace = 64 * 1024;

// A body whose next bytes do not fit the budget (the whole, or its client's address's share):
// answered 503 and the connection closes, as when the budget was full before the body began.
const error_code kBodyOverBudget = asio::error::no_buffer_space;

bool is_http_parse_error(const error_code& error) {
  if (error.category() != beast::http::make_error_code(http::error::bad_target).category()) {
    return false;
  }
  // The client went away; there is nobody to answer.
  return error != http::error::end_of_stream && error != http::error::partial_message;
}

// What the head says of the body that follows it.
struct PendingBody {
  bool present = false;
  std::optional<std::uint64_t> announced;
  bool expects_continue = false;
  bool keep_alive = true;
  unsigned version = 11;
};

PendingBody pending_body_of(const http::request_parser<http::empty_body>& parser) {
  PendingBody body;
  body.present = !parser.is_done();
  if (const auto length = parser.content_length()) body.announced = *length;
  body.expects_continue = parser.get()[http::field::expect] == "100-continue";
  body.keep_alive = parser.get().keep_alive();
  body.version = parser.get().version();
  return body;
}

// How an answer given without the body leaves the connection.
enum class AfterAnswer : std::uint8_t { serve_next, close };

class Connection {
 public:
  Connection(HttpByteStream& stream, const BoundRouter& router, asio::ip::tcp::endpoint peer,
             ConnectionGate::Slot& place)
      : stream_(stream), router_(router), peer_(std::move(peer)), place_(place) {}

  awaitable<void> serve(std::optional<HttpRequest>& upgrade);

 private:
  awaitable<error_code> read_more(std::size_t size);
  template <typename Parser>
  awaitable<error_code> parse(Parser& parser, bool head_only, Budget::Share* body = nullptr);
  awaitable<error_code> read_head(http::request_parser<http::empty_body>& head);
  awaitable<error_code> read_announced_body(std::string& bytes, std::uint64_t size,
                                            Budget::Share& share);
  awaitable<bool> write(HttpResponse& response);
  awaitable<void> refuse_request(http::status status);
  awaitable<bool> skip_body_bytes(std::uint64_t count);
  awaitable<AfterAnswer> answer_without_body(const PendingBody& body, HttpResponse response,
                                             bool may_keep_alive);
  void give_back_buffer();

  HttpByteStream& stream_;
  const BoundRouter& router_;
  asio::ip::tcp::endpoint peer_;
  ConnectionGate::Slot& place_;
  beast::flat_buffer buffer_;
  // Once a request carried a paired device's token, the connection may idle as long as any.
  bool authenticated_ = false;
};

awaitable<error_code> Connection::read_more(std::size_t size) {
  auto [error, read] = co_await stream_.read_some(buffer_.prepare(size));
  buffer_.commit(read);
  co_return error;
}

// As Beast's own read: the parser sees every byte held so far each time (it needs a head in one
// piece), and the end of the stream before any byte is the client leaving. With `head_only` it
// stops once the head is in, the body left in the buffer. A body's bytes are taken from `body` as
// they are read (kBodyOverBudget once they do not fit).
template <typename Parser>
awaitable<error_code> Connection::parse(Parser& parser, bool head_only, Budget::Share* body) {
  const auto complete = [&] { return head_only ? parser.is_header_done() : parser.is_done(); };
  error_code error;
  while (!error && !complete()) {
    if (buffer_.size() > 0) {
      const auto used = parser.put(buffer_.data(), error);
      buffer_.consume(used);
      if (error == http::error::need_more) error = {};
      if (error || complete()) break;
      if (used > 0 && buffer_.size() > 0) continue;
    }
    const std::size_t size =
        head_only ? std::max(kHeadReadSize, buffer_.capacity() - buffer_.size()) : kBodyReadSize;
    const std::size_t held = buffer_.size();
    error = co_await read_more(size);
    if (body != nullptr && !body->grow(buffer_.size() - held)) {
      error = kBodyOverBudget;
      break;
    }
    if (error == asio::error::eof) {
      error = {};
      if (!parser.got_some()) {
        error = http::error::end_of_stream;
      } else {
        parser.put_eof(error);
        if (!error && !complete()) error = http::error::partial_message;
      }
    }
  }
  co_return error;
}

// Until the head is in, the connection only waits on its client: a full listener may give its
// place to a newcomer, and the shut-down then ends the read like the client's own close.
awaitable<error_code> Connection::read_head(http::request_parser<http::empty_body>& head) {
  const auto waiting =
      place_.wait_for_request(stream_.executor(), [&stream = stream_] { stream.shut_down(); });
  co_return co_await parse(head, true);
}

// A body of announced length goes straight into the request's string, which grows as the bytes
// arrive and takes them from `share` as they do: an announced length costs nothing until it is
// sent. Each read is as large as what is left of the body, up to kBodyReadSize; a 2 MiB body
// from a fast client takes a few dozen reads. kBodyOverBudget once a read does not fit.
awaitable<error_code> Connection::read_announced_body(std::string& bytes, std::uint64_t size,
                                                      Budget::Share& share) {
  const auto total = static_cast<std::size_t>(size);
  const std::size_t held = std::min(total, buffer_.size());
  if (!share.grow(held)) co_return kBodyOverBudget;
  bytes.resize(held);
  asio::buffer_copy(asio::buffer(bytes.data(), held), buffer_.data());
  buffer_.consume(held);
  error_code error;
  while (!error && bytes.size() < total) {
    const std::size_t filled = bytes.size();
    const std::size_t piece = std::min(total - filled, kBodyReadSize);
    // Doubling as it fills, never past the announced length.
    if (bytes.capacity() < filled + piece) {
      bytes.reserve(std::min(total, std::max(2 * bytes.capacity(), filled + piece)));
    }
    bytes.resize(filled + piece);
    auto [read_error, read] =
        co_await stream_.read_some(asio::buffer(bytes.data() + filled, piece));
    bytes.resize(filled + read);
    if (!share.grow(read)) co_return kBodyOverBudget;
    error = read_error;
  }
  // The client left before the end of its body: nobody to answer, as for a head cut short.
  if (error == asio::error::eof) error = http::error::partial_message;
  co_return error;
}

// The bytes Beast's own write would send, in as many writes as its serializer hands out pieces.
awaitable<bool> Connection::write(HttpResponse& response) {
  stream_.expires_after(kResponseTimeLimit);
  http::serializer<false, http::string_body> serializer(response);
  bool written = true;
  while (written && !serializer.is_done()) {
    std::vector<asio::const_buffer> pieces;
    std::size_t size = 0;
    error_code error;
    serializer.next(error, [&](error_code& visit_error, const auto& buffers) {
      visit_error = {};
      const auto end = asio::buffer_sequence_end(buffers);
      for (auto at = asio::buffer_sequence_begin(buffers); at != end; ++at) {
        const asio::const_buffer piece(*at);
        pieces.push_back(piece);
        size += piece.size();
      }
    });
    if (error) {
      written = false;
      break;
    }
    auto [write_error, write_size] = co_await stream_.write_all(pieces);
    (void)write_size;
    written = !write_error;
    serializer.consume(size);
  }
  co_return written;
}

// An answer that ends the connection: the request could not be read as it was sent.
awaitable<void> Connection::refuse_request(http::status status) {
  auto response = status_response(status);
  response.keep_alive(false);
  co_await write(response);
}

// Reads and drops `count` bytes of a body: those already held first, then from the stream. Bytes
// past them (a pipelined request) stay in the buffer.
awaitable<bool> Connection::skip_body_bytes(std::uint64_t count) {
  const auto held = std::min<std::uint64_t>(count, buffer_.size());
  buffer_.consume(static_cast<std::size_t>(held));
  count -= held;
  char scratch[16 * 1024];
  bool skipped = true;
  while (skipped && count > 0) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof scratch));
    auto [error, read] = co_await stream_.read_some(asio::buffer(scratch, size));
    skipped = !error;
    count -= std::min<std::uint64_t>(count, read);
  }
  co_return skipped;
}

// The answer to a request whose body is not read (refused by its head, over the budget, or not
// wanted by its route). A small body is read past so that the connection goes on; with a larger
// one, or one of unknown length, the connection closes after a bounded drain. A client waiting
// for "100 Continue" sends no body after a final answer.
awaitable<AfterAnswer> Connection::answer_without_body(const PendingBody& body,
                                                       HttpResponse response, bool may_keep_alive) {
  const bool skip_in_place =
      !body.present || (may_keep_alive && !body.expects_continue && body.announced &&
                        *body.announced <= kMostSkippedInPlace);
  const bool keep_alive = body.keep_alive && may_keep_alive && skip_in_place;
  // The answers of a route speak the request's version; the connection's own refusals, 1.1.
  if (may_keep_alive) response.version(body.version);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  AfterAnswer after = AfterAnswer::close;
  if (co_await write(response)) {
    if (!body.present) {
      if (keep_alive) after = AfterAnswer::serve_next;
    } else if (keep_alive) {
      if (co_await skip_body_bytes(*body.announced)) after = AfterAnswer::serve_next;
    } else if (!body.expects_continue) {
      stream_.expires_after(kTlsCloseTimeLimit);
      co_await skip_body_bytes(
          std::min(body.announced.value_or(kMostDrainedBytes), kMostDrainedBytes));
    }
  }
  co_return after;
}

void Connection::give_back_buffer() {
  if (buffer_.capacity() > kIdleBufferCapacity) buffer_.shrink_to_fit();
}

// The head of a request whose body is not read, as the request its route is handed.
HttpRequest without_body(http::request_parser<http::empty_body>& parser) {
  auto message = parser.release();
  return HttpRequest(std::move(static_cast<HttpRequestHead&>(message)));
}

awaitable<void> Connection::serve(std::optional<HttpRequest>& upgrade) {
  while (true) {
    // The route, and with it the credentials and the body limit, is known only once the head is
    // in; so the head is read on its own and its parser then continues with the body.
    http::request_parser<http::empty_body> head;
    head.header_limit(kHeaderLimit);
    head.body_limit(boost::none);  // the route's limit is applied below, once it is known
    stream_.expires_after(authenticated_ ? kRequestTimeLimit : kUnauthenticatedRequestTimeLimit);
    const error_code head_error = co_await read_head(head);
    if (head_error) {
      if (head_error == http::error::header_limit) {
        co_await refuse_request(http::status::request_header_fields_too_large);
      } else if (is_http_parse_error(head_error)) {
        co_await refuse_request(http::status::bad_request);
      }
      co_return;
    }

    const PendingBody body = pending_body_of(head);
    auto admission = router_.admit(head.get(), peer_);
    if (admission.verdict.authenticated) authenticated_ = true;
    if (admission.verdict.refusal) {
      const auto after =
          co_await answer_without_body(body, std::move(*admission.verdict.refusal), true);
      if (after == AfterAnswer::close) co_return;
      give_back_buffer();
      continue;
    }
    if (body.announced && *body.announced > admission.body_limit) {
      co_await answer_without_body(body, status_response(http::status::payload_too_large), false);
      co_return;
    }
    if (!admission.reads_body) {
      HttpRequest request = without_body(head);
      stream_.expires_never();
      HttpResponse response = co_await router_.respond(std::move(request), peer_);
      const auto after = co_await answer_without_body(body, std::move(response), true);
      if (after == AfterAnswer::close) co_return;
      give_back_buffer();
      continue;
    }

    // The body's bytes are held from their read until the answer is written.
    std::optional<Budget::Share> buffered;
    if (body.present) buffered.emplace(router_.budgets().body_bytes.open(peer_.address()));
    if (body.expects_continue) {
      HttpResponse go_on{http::status::continue_, body.version};
      if (!co_await write(go_on)) co_return;
      stream_.expires_after(authenticated_ ? kRequestTimeLimit : kUnauthenticatedRequestTimeLimit);
    }

    HttpRequest request;
    error_code body_error;
    std::uint64_t body_read = 0;
    if (body.announced && *body.announced > 0) {
      request = without_body(head);
      body_error = co_await read_announced_body(request.body(), *body.announced, *buffered);
      body_read = request.body().size();
    } else {
      http::request_parser<http::string_body> parser(std::move(head));
      parser.body_limit(admission.body_limit);
      parser.eager(true);
      body_error = co_await parse(parser, false, buffered ? &*buffered : nullptr);
      if (!body_error) request = parser.release();
    }
    // Every way out below gives the share back first: the budget is never left to a frame's end.
    if (body_error == kBodyOverBudget) {
      buffered.reset();
      std::string().swap(request.body());
      PendingBody rest = body;
      rest.expects_continue = false;
      if (rest.announced) *rest.announced -= body_read;
      co_await answer_without_body(rest, status_response(http::status::service_unavailable), false);
      co_return;
    }
    if (body_error == http::error::body_limit) {
      buffered.reset();
      co_await refuse_request(http::status::payload_too_large);
      co_return;
    }
    if (body_error) {
      buffered.reset();
      if (is_http_parse_error(body_error)) co_await refuse_request(http::status::bad_request);
      co_return;
    }

    give_back_buffer();
    if (router_.accepts_websockets() && is_websocket_upgrade(request)) {
      buffered.reset();
      upgrade = std::move(request);
      co_return;
    }
    const bool keep_alive = request.keep_alive();
    const unsigned version = request.version();
    stream_.expires_never();  // a route may wait on the blocking pool
    HttpResponse response = co_await router_.respond(std::move(request), peer_);
    response.version(version);
    response.keep_alive(keep_alive);
    response.prepare_payload();
    const bool written = co_await write(response);
    buffered.reset();
    if (!written || !keep_alive) co_return;
    give_back_buffer();
  }
}

}  // namespace

awaitable<void> serve_http_requests(HttpByteStream& stream, const BoundRouter& router,
                                    asio::ip::tcp::endpoint peer, ConnectionGate::Slot& place,
                                    std::optional<HttpRequest>& upgrade) {
  Connection connection(stream, router, std::move(peer), place);
  co_await connection.serve(upgrade);
}

}  // namespace tessarix::server
