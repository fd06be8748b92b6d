// The nghttp2 server session over the TLS stream: its callbacks, the read loop that feeds it, the
// write loop that sends what it produces, the deadlines, and one coroutine per answered stream.
#include "server/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/system/error_code.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/request_budget.h"
#include "core/server_runtime.h"
#include "runtime/clock.h"
#include "server/http_session.h"

namespace tessarix::server {
namespace {

namespace beast = boost::beast;
using asio::awaitable;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// What one read hands to nghttp2: one TLS record at most.
constexpr std::size_t kReadChunk = 16 * 1024;
// What one write gathers from nghttp2 before it goes to the socket; larger writes would only hold
// back the next stream's frames behind a slow client.
constexpr std::size_t kWriteChunk = 64 * 1024;

// Each field of a header block counts its name and value and this much (RFC 9113 6.5.2).
constexpr std::size_t kFieldOverhead = 32;

// Fields of HTTP/1.1 responses that HTTP/2 forbids (RFC 9113 8.2.2).
bool is_connection_specific(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "keep-alive" ||
         lower_name == "proxy-connection" || lower_name == "transfer-encoding" ||
         lower_name == "upgrade";
}

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

nghttp2_nv field_of(const std::string& name, const std::string& value) {
  // nghttp2 copies the texts during the submission; it never writes through these pointers.
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE};
}

std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

struct SessionDeleter {
  void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* callbacks) const {
    nghttp2_session_callbacks_del(callbacks);
  }
};
using UniqueSession = std::unique_ptr<nghttp2_session, SessionDeleter>;
using UniqueCallbacks = std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter>;

// One stream from its first HEADERS frame until nghttp2 closes it.
struct Http2Stream {
  Http2RequestAssembly request;
  // The client's END_STREAM arrived: the request is whole.
  bool remote_closed = false;
  // A response was submitted, early (a refusal) or by the route.
  bool answered = false;
  std::string response_body;
  std::size_t response_sent = 0;
  // The stream's share of the budget that every connection draws from: its header list as it is
  // decoded, then its body as it arrives, held until the stream closes.
  std::optional<Budget::Share> share;
  // What its header list (and trailers) decoded to so far, kept or not.
  std::size_t list_bytes = 0;
  // Its header list did not fit the share: answered 503 once the list is in.
  bool over_budget = false;
  // Its route never reads a body (a 404 or 405): data that comes is dropped, not held.
  bool drops_body = false;
};

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(TlsStream stream, std::shared_ptr<const BoundRouter> router,
                  asio::ip::tcp::endpoint peer, ConnectionGate::Slot& place)
      : stream_(std::move(stream)),
        executor_(stream_.get_executor()),
        router_(std::move(router)),
        peer_(peer),
        place_(place),
        wake_(executor_),
        deadline_(executor_),
        control_frames_(now()) {}

  // False when nghttp2 could not set the session up (out of memory): the connection is dropped.
  bool start();
  awaitable<void> run();

 private:
  nghttp2_session* session() const { return session_.get(); }
  SteadyClock::time_point now() const { return router_->state().clock->steady_now(); }
  Http2Stream* find(std::int32_t stream_id);

  awaitable<void> read_loop();
  awaitable<void> write_loop();
  awaitable<void> watch_deadlines();
  void wake_writer() { wake_.cancel(); }
  // Ends the connection without a goodbye: the peer is gone or stalled.
  void drop();
  // Ends the connection with a GOAWAY of `code`; nothing more is read.
  void terminate(std::uint32_t code);
  // Waits at the gate while no stream is open and no route runs; stops waiting otherwise.
  void update_wait();
  // Takes `bytes` more for the stream, from the connection's share and the budget.
  bool hold(Http2Stream& stream, std::size_t bytes);
  void release(Http2Stream& stream);
  std::chrono::seconds idle_limit() const {
    return authenticated_ ? kRequestTimeLimit : kUnauthenticatedRequestTimeLimit;
  }

  void on_request_headers(std::int32_t stream_id, Http2Stream& stream, bool ends_stream);
  void on_request_end(std::int32_t stream_id, Http2Stream& stream);
  void submit_response(std::int32_t stream_id, HttpResponse response);
  static awaitable<void> answer_stream(std::shared_ptr<Http2Connection> self,
                                       std::int32_t stream_id, HttpRequest request,
                                       std::optional<std::string> authority);

  static int on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* header,
                            void* user_data);
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t flags, void* user_data);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
  static int on_data_chunk_recv(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t length, void* user_data);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* user_data);
  static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                           std::size_t length, std::uint32_t* data_flags, nghttp2_data_source*,
                           void* user_data);

  TlsStream stream_;
  asio::any_io_executor executor_;
  std::shared_ptr<const BoundRouter> router_;
  asio::ip::tcp::endpoint peer_;
  ConnectionGate::Slot& place_;
  // Set while the connection waits at the gate for its next stream.
  std::optional<ConnectionGate::Waiting> waiting_;
  UniqueSession session_;
  std::unordered_map<std::int32_t, Http2Stream> streams_;
  // The write loop waits on it when nghttp2 has nothing to send; cancelling it wakes the loop.
  asio::steady_timer wake_;
  asio::steady_timer deadline_;
  // Since when the client has neither sent a request nor been answered (nor, once it has shown a
  // paired device's token, sent any frame).
  SteadyClock::time_point idle_since_ = SteadyClock::now();
  SteadyClock::time_point write_started_ = SteadyClock::now();
  std::size_t running_handlers_ = 0;
  bool writing_ = false;
  // A request carried a paired device's token: the connection idles as long as any.
  bool authenticated_ = false;
  // What the open streams hold of kHttp2ConnectionShare.
  std::size_t held_bytes_ = 0;
  ControlFrameBudget control_frames_;
  HeaderDecodingBudget decoding_;
  // A GOAWAY is on its way (a flood, a protocol error, the idle limit, a place given up):
  // nothing more is read.
  bool ending_ = false;
  // Nothing more is read, submitted or written.
  bool closed_ = false;
  // Ended without a goodbye: no TLS close_notify either.
  bool dropped_ = false;
  // Gave its place to a newcomer: once the GOAWAY is out the socket closes, without waiting
  // for the client's close_notify, as an idle HTTP/1.1 connection's does.
  bool gave_way_ = false;
};

bool Http2Connection::start() {
  nghttp2_session_callbacks* raw_callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&raw_callbacks) != 0) return false;
  const UniqueCallbacks callbacks(raw_callbacks);
  nghttp2_session_callbacks_set_on_begin_frame_callback(raw_callbacks, on_begin_frame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(raw_callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(raw_callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(raw_callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(raw_callbacks, on_data_chunk_recv);
  nghttp2_session_callbacks_set_on_frame_send_callback(raw_callbacks, on_frame_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(raw_callbacks, on_stream_close);

  nghttp2_session* raw_session = nullptr;
  if (nghttp2_session_server_new(&raw_session, raw_callbacks, this) != 0) return false;
  session_.reset(raw_session);

  // No SETTINGS_ENABLE_CONNECT_PROTOCOL: websockets stay on HTTP/1.1, and nghttp2 refuses a
  // ":protocol" field from a client that tries extended CONNECT anyway.
  const std::array<nghttp2_settings_entry, 2> settings{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kHttp2StreamLimit},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kHeaderLimit)},
  }};
  return nghttp2_submit_settings(raw_session, NGHTTP2_FLAG_NONE, settings.data(),
                                 settings.size()) == 0;
}

Http2Stream* Http2Connection::find(std::int32_t stream_id) {
  const auto found = streams_.find(stream_id);
  return found == streams_.end() ? nullptr : &found->second;
}

awaitable<void> Http2Connection::run() {
  using namespace asio::experimental::awaitable_operators;
  // The handshake's time limit is still set on the stream; from here on the deadlines are kept
  // by watch_deadlines, for reads and writes separately.
  beast::get_lowest_layer(stream_).expires_never();
  update_wait();
  // A named local, not a temporary of the co_await expression (see bind_plain_listener).
  auto loops = read_loop() && write_loop() && watch_deadlines();
  co_await std::move(loops);
  // The place outlives this call, not the connection: no wait may end after it.
  closed_ = true;
  waiting_.reset();

  if (!dropped_ && !gave_way_) {
    beast::get_lowest_layer(stream_).expires_after(kTlsCloseTimeLimit);
    auto [close_error] = co_await stream_.async_shutdown(nothrow);
    (void)close_error;
  }
  error_code ignored;
  beast::get_lowest_layer(stream_).socket().close(ignored);
}

void Http2Connection::terminate(std::uint32_t code) {
  if (ending_) return;
  ending_ = true;
  nghttp2_session_terminate_session(session(), code);
  wake_writer();
}

void Http2Connection::update_wait() {
  if (closed_ || ending_) {
    waiting_.reset();
    return;
  }
  const bool idle = streams_.empty() && running_handlers_ == 0;
  if (!idle) {
    waiting_.reset();
    return;
  }
  if (waiting_) return;
  // Given up for a newcomer: the client hears GOAWAY, as after its idle time.
  waiting_.emplace(place_.wait_for_request(executor_, [weak = weak_from_this()] {
    if (const auto self = weak.lock(); self && !self->closed_) {
      self->waiting_.reset();
      self->gave_way_ = true;
      self->terminate(NGHTTP2_NO_ERROR);
    }
  }));
}

bool Http2Connection::hold(Http2Stream& stream, std::size_t bytes) {
  if (bytes > kHttp2ConnectionShare - held_bytes_) return false;
  if (!stream.share) stream.share.emplace(router_->budgets().body_bytes.open(peer_.address()));
  if (!stream.share->grow(bytes)) return false;
  held_bytes_ += bytes;
  return true;
}

void Http2Connection::release(Http2Stream& stream) {
  if (!stream.share) return;
  held_bytes_ -= stream.share->amount();
  stream.share.reset();
}

void Http2Connection::drop() {
  closed_ = true;
  dropped_ = true;
  error_code ignored;
  beast::get_lowest_layer(stream_).socket().cancel(ignored);
  wake_.cancel();
  deadline_.cancel();
}

awaitable<void> Http2Connection::read_loop() {
  std::array<std::uint8_t, kReadChunk> buffer{};
  while (!closed_ && !ending_ && nghttp2_session_want_read(session()) != 0) {
    auto [error, received] = co_await stream_.async_read_some(asio::buffer(buffer), nothrow);
    if (closed_) co_return;
    // The client left, the TLS layer failed, or the write loop cancelled the read at the end.
    if (error) {
      drop();
      co_return;
    }
    if (authenticated_) idle_since_ = SteadyClock::now();
    decoding_.received(received);
    const auto consumed = nghttp2_session_mem_recv(session(), buffer.data(), received);
    if (consumed < 0) {
      // A bad connection preface, a flood, or a failure nghttp2 cannot go on from: the connection
      // ends, with a GOAWAY when one can still be sent.
      terminate(NGHTTP2_PROTOCOL_ERROR);
      co_return;
    }
    wake_writer();
  }
  wake_writer();
}

awaitable<void> Http2Connection::write_loop() {
  std::vector<std::uint8_t> pending;
  while (!closed_) {
    pending.clear();
    while (pending.size() < kWriteChunk) {
      const std::uint8_t* data = nullptr;
      const auto produced = nghttp2_session_mem_send(session(), &data);
      // Only memory exhaustion or a failing callback end up here; nothing can be sent any more.
      if (produced < 0) {
        drop();
        co_return;
      }
      if (produced == 0) break;
      pending.insert(pending.end(), data, data + produced);
    }
    if (pending.empty()) {
      if (nghttp2_session_want_read(session()) == 0 && nghttp2_session_want_write(session()) == 0)
        break;
      wake_.expires_at(SteadyClock::time_point::max());
      auto [ignored] = co_await wake_.async_wait(nothrow);
      (void)ignored;
      continue;
    }
    writing_ = true;
    write_started_ = SteadyClock::now();
    auto [error, written] = co_await asio::async_write(stream_, asio::buffer(pending), nothrow);
    (void)written;
    writing_ = false;
    if (error) {
      drop();
      co_return;
    }
  }
  // Both sides are done (or the connection is): the read still waiting is of no use.
  closed_ = true;
  error_code ignored;
  beast::get_lowest_layer(stream_).socket().cancel(ignored);
  deadline_.cancel();
}

awaitable<void> Http2Connection::watch_deadlines() {
  bool terminated = false;
  while (!closed_) {
    auto wake_at = idle_since_ + idle_limit();
    if (writing_) wake_at = std::min(wake_at, write_started_ + kResponseTimeLimit);
    deadline_.expires_at(wake_at);
    auto [error] = co_await deadline_.async_wait(nothrow);
    if (closed_) co_return;
    if (error) continue;
    const auto now = SteadyClock::now();
    if (writing_ && now >= write_started_ + kResponseTimeLimit) {
      drop();
      continue;
    }
    if (now < idle_since_ + idle_limit()) continue;
    // A route may wait on the blocking pool for long, and an answer may take long to write; its
    // client is not idle.
    if (running_handlers_ > 0 || writing_ || terminated) {
      idle_since_ = now;
      continue;
    }
    terminated = true;
    idle_since_ = now;
    terminate(NGHTTP2_NO_ERROR);
  }
}

void Http2Connection::on_request_headers(std::int32_t stream_id, Http2Stream& stream,
                                         bool ends_stream) {
  if (stream.over_budget) {
    submit_response(stream_id, status_response(http::status::service_unavailable));
    return;
  }
  const auto refusal =
      stream.request.end_headers([this](http::verb method, std::string_view target) {
        return router_->body_limit_for(method, target);
      });
  if (refusal) {
    submit_response(stream_id, status_response(*refusal));
    return;
  }
  // The route's checks (the token, the origin) come before the body: a stream they refuse never
  // holds any of it.
  const auto& authority = stream.request.authority();
  auto admission =
      router_->admit(stream.request.head(), peer_,
                     authority ? std::optional<std::string_view>(*authority) : std::nullopt);
  if (admission.verdict.authenticated) authenticated_ = true;
  if (admission.verdict.refusal) {
    admission.verdict.refusal->prepare_payload();
    submit_response(stream_id, std::move(*admission.verdict.refusal));
    return;
  }
  stream.drops_body = !admission.reads_body;
  if (!ends_stream && stream.request.expects_continue()) {
    const std::string status_name = ":status";
    const std::string status_value = "100";
    const std::array<nghttp2_nv, 1> fields{field_of(status_name, status_value)};
    nghttp2_submit_headers(session(), NGHTTP2_FLAG_NONE, stream_id, nullptr, fields.data(),
                           fields.size(), nullptr);
  }
}

void Http2Connection::on_request_end(std::int32_t stream_id, Http2Stream& stream) {
  stream.remote_closed = true;
  if (stream.answered) return;
  if (const auto refusal = stream.request.trailer_refusal()) {
    submit_response(stream_id, status_response(*refusal));
    return;
  }
  if (running_handlers_ >= kHttp2StreamLimit) {
    nghttp2_submit_rst_stream(session(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_REFUSED_STREAM);
    return;
  }
  ++running_handlers_;
  idle_since_ = SteadyClock::now();
  auto authority = stream.request.authority();
  spawn_detached(executor_, answer_stream(shared_from_this(), stream_id,
                                          stream.request.take_request(), std::move(authority)));
}

awaitable<void> Http2Connection::answer_stream(std::shared_ptr<Http2Connection> self,
                                               std::int32_t stream_id, HttpRequest request,
                                               std::optional<std::string> authority) {
  // The route's checks ran on the request's head, before its body was held.
  HttpResponse response =
      co_await self->router_->respond(std::move(request), self->peer_, std::move(authority));
  --self->running_handlers_;
  // The client may have reset the stream, or left, meanwhile; then the answer goes nowhere.
  if (self->closed_) co_return;
  response.prepare_payload();
  self->submit_response(stream_id, std::move(response));
  self->update_wait();
}

void Http2Connection::submit_response(std::int32_t stream_id, HttpResponse response) {
  Http2Stream* stream = find(stream_id);
  if (stream == nullptr || stream->answered) return;
  stream->answered = true;
  idle_since_ = SteadyClock::now();

  std::vector<std::string> texts;
  texts.reserve(2 + 2 * static_cast<std::size_t>(std::distance(response.begin(), response.end())));
  texts.emplace_back(":status");
  texts.push_back(std::to_string(response.result_int()));
  for (const auto& field : response) {
    auto name =
        lower_case(std::string_view(field.name_string().data(), field.name_string().size()));
    if (is_connection_specific(name)) continue;
    texts.push_back(std::move(name));
    texts.emplace_back(field.value().data(), field.value().size());
  }
  std::vector<nghttp2_nv> fields;
  fields.reserve(texts.size() / 2);
  for (std::size_t index = 0; index < texts.size(); index += 2) {
    fields.push_back(field_of(texts[index], texts[index + 1]));
  }

  stream->response_body = std::move(response.body());
  stream->response_sent = 0;
  nghttp2_data_provider provider{};
  provider.read_callback = read_body;
  const nghttp2_data_provider* body = stream->response_body.empty() ? nullptr : &provider;
  if (nghttp2_submit_response(session(), stream_id, fields.data(), fields.size(), body) != 0) {
    nghttp2_submit_rst_stream(session(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
  }
  wake_writer();
}

int Http2Connection::on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* header,
                                    void* user_data) {
  // Requests and their bodies are bounded by the stream limit, the body limits and the decoding
  // budget instead.
  if (header->type == NGHTTP2_DATA || header->type == NGHTTP2_HEADERS ||
      header->type == NGHTTP2_CONTINUATION) {
    return 0;
  }
  auto* self = static_cast<Http2Connection*>(user_data);
  if (self->ending_ || self->control_frames_.spend(self->now())) return 0;
  self->terminate(NGHTTP2_ENHANCE_YOUR_CALM);
  return 0;
}

int Http2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame,
                                      void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto* self = static_cast<Http2Connection*>(user_data);
  // On its way out: what is left of the input is not decoded for new streams.
  if (self->ending_) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  self->streams_.try_emplace(frame->hd.stream_id);
  self->update_wait();
  return 0;
}

int Http2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame,
                               const std::uint8_t* name, std::size_t name_length,
                               const std::uint8_t* value, std::size_t value_length,
                               std::uint8_t /*flags*/, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  auto* self = static_cast<Http2Connection*>(user_data);
  if (self->ending_) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  const std::size_t size = name_length + value_length + kFieldOverhead;
  Http2Stream* stream = self->find(frame->hd.stream_id);
  // A list past the limit the client was told of (SETTINGS_MAX_HEADER_LIST_SIZE), or lists that
  // decode to far more than was sent (references to a large field of the table), end the
  // connection as they are decoded: nghttp2 then skips the rest of the block without handing
  // out its fields.
  if (stream != nullptr) stream->list_bytes += size;
  const bool list_too_large = stream != nullptr && stream->list_bytes > kHeaderLimit;
  if (!self->decoding_.decoded(size) || list_too_large) {
    self->terminate(NGHTTP2_ENHANCE_YOUR_CALM);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  if (stream == nullptr || stream->over_budget) return 0;
  if (!self->hold(*stream, size)) {
    stream->over_budget = true;
    return 0;
  }
  const auto name_text = text_of(name, name_length);
  const auto value_text = text_of(value, value_length);
  if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    stream->request.add_field(name_text, value_text);
  } else {
    stream->request.add_trailer_field(name_text, value_text);
  }
  return 0;
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  auto* self = static_cast<Http2Connection*>(user_data);
  Http2Stream* stream = self->find(frame->hd.stream_id);
  if (stream == nullptr) return 0;
  const bool ends_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    self->on_request_headers(frame->hd.stream_id, *stream, ends_stream);
  }
  if (ends_stream) self->on_request_end(frame->hd.stream_id, *stream);
  return 0;
}

int Http2Connection::on_data_chunk_recv(nghttp2_session*, std::uint8_t /*flags*/,
                                        std::int32_t stream_id, const std::uint8_t* data,
                                        std::size_t length, void* user_data) {
  auto* self = static_cast<Http2Connection*>(user_data);
  Http2Stream* stream = self->find(stream_id);
  // Data after an early answer, or for a route that reads none, is read and dropped; the window
  // still opens again, so the connection's other streams are not starved.
  if (stream == nullptr || stream->answered || stream->drops_body) return 0;
  // Held only as it arrives, so that an announced length costs nothing until it is sent.
  if (!self->hold(*stream, length)) {
    self->release(*stream);
    self->submit_response(stream_id, status_response(http::status::service_unavailable));
    return 0;
  }
  if (const auto refusal = stream->request.add_data(text_of(data, length))) {
    self->release(*stream);
    self->submit_response(stream_id, status_response(*refusal));
  }
  return 0;
}

int Http2Connection::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame,
                                   void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  auto* self = static_cast<Http2Connection*>(user_data);
  // An answer on its way: the client is being served, not idle.
  self->idle_since_ = SteadyClock::now();
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
  const Http2Stream* stream = self->find(frame->hd.stream_id);
  // An early answer (413, 431) is complete while the client still sends: tell it to stop.
  if (stream != nullptr && !stream->remote_closed) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
  }
  return 0;
}

int Http2Connection::on_stream_close(nghttp2_session*, std::int32_t stream_id,
                                     std::uint32_t /*error_code*/, void* user_data) {
  auto* self = static_cast<Http2Connection*>(user_data);
  if (Http2Stream* stream = self->find(stream_id)) self->release(*stream);
  self->streams_.erase(stream_id);
  self->update_wait();
  return 0;
}

ssize_t Http2Connection::read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                                   std::size_t length, std::uint32_t* data_flags,
                                   nghttp2_data_source*, void* user_data) {
  Http2Stream* stream = static_cast<Http2Connection*>(user_data)->find(stream_id);
  if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  const std::size_t remaining = stream->response_body.size() - stream->response_sent;
  const std::size_t count = std::min(length, remaining);
  std::memcpy(buffer, stream->response_body.data() + stream->response_sent, count);
  stream->response_sent += count;
  if (stream->response_sent == stream->response_body.size()) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    std::string().swap(stream->response_body);
    stream->response_sent = 0;
  }
  return static_cast<ssize_t>(count);
}

}  // namespace

// ---- Control-frame budget -----------------------------------------------------------------

bool ControlFrameBudget::spend(std::chrono::steady_clock::time_point now) {
  if (spent_) return false;
  empty_at_ = std::max(empty_at_, now) + kFrameCost;
  // The frame that would fill the bucket past its burst is the one refused.
  spent_ = empty_at_ - now > kFrameCost * kControlFrameBurst;
  return !spent_;
}

// ---- Request assembly ---------------------------------------------------------------------

Http2RequestAssembly::Http2RequestAssembly() {
  // Beast writes HTTP/2 as 20; nothing answers by the version, but a handler can tell.
  request_.version(20);
}

bool Http2RequestAssembly::count(std::string_view name, std::string_view value) {
  header_bytes_ += name.size() + value.size() + kFieldOverhead;
  return header_bytes_ <= kHeaderLimit;
}

void Http2RequestAssembly::add_field(std::string_view name, std::string_view value) {
  if (header_too_large_) return;
  if (!count(name, value)) {
    header_too_large_ = true;
    return;
  }
  if (name.starts_with(':')) {
    if (name == ":method") request_.method_string(value);
    if (name == ":path") request_.target(value);
    // Absent also when empty, as for a request line without an authority.
    if (name == ":authority" && !value.empty()) authority_ = std::string(value);
    // ":scheme" tells the router nothing: the listener already knows it is TLS.
    return;
  }
  // HTTP/2 may split the cookie into one field per pair; HTTP/1.1 has them in one (RFC 9113 8.2.3).
  if (name == "cookie") {
    cookie_ = cookie_ ? *cookie_ + "; " + std::string(value) : std::string(value);
    return;
  }
  request_.insert(name, value);
}

void Http2RequestAssembly::add_trailer_field(std::string_view name, std::string_view value) {
  if (!count(name, value)) trailer_too_large_ = true;
}

std::optional<http::status> Http2RequestAssembly::end_headers(const BodyLimitFor& body_limit_for) {
  if (header_too_large_) return http::status::request_header_fields_too_large;
  if (cookie_) request_.set(http::field::cookie, *cookie_);
  if (authority_ && request_.find(http::field::host) == request_.end()) {
    request_.set(http::field::host, *authority_);
  }
  body_limit_ = body_limit_for(request_.method(), target());
  if (const auto length = request_.find(http::field::content_length); length != request_.end()) {
    const std::string_view text(length->value().data(), length->value().size());
    std::uint64_t announced = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), announced);
    // nghttp2 has refused a content-length that is no number; one too large for 64 bits is
    // larger than any limit.
    if (error == std::errc::result_out_of_range ||
        (error == std::errc{} && end == text.data() + text.size() && announced > body_limit_)) {
      return http::status::payload_too_large;
    }
  }
  return std::nullopt;
}

std::optional<http::status> Http2RequestAssembly::add_data(std::string_view data) {
  if (data.size() > body_limit_ - std::min(body_limit_, request_.body().size())) {
    std::string().swap(request_.body());
    return http::status::payload_too_large;
  }
  request_.body().append(data);
  return std::nullopt;
}

std::optional<http::status> Http2RequestAssembly::trailer_refusal() const {
  if (trailer_too_large_) return http::status::request_header_fields_too_large;
  return std::nullopt;
}

bool Http2RequestAssembly::expects_continue() const {
  return request_[http::field::expect] == "100-continue";
}

std::string_view Http2RequestAssembly::target() const {
  return {request_.target().data(), request_.target().size()};
}

HttpRequest Http2RequestAssembly::take_request() {
  return std::move(request_);
}

// ---- The connection -----------------------------------------------------------------------

awaitable<void> serve_http2_connection(TlsStream stream, std::shared_ptr<const BoundRouter> router,
                                       asio::ip::tcp::endpoint peer, ConnectionGate::Slot& place) {
  auto connection =
      std::make_shared<Http2Connection>(std::move(stream), std::move(router), peer, place);
  if (!connection->start()) co_return;
  co_await connection->run();
}

}  // namespace tessarix::server
