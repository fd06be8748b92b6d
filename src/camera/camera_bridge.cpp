// The camera bridge's frame bytes, and its roles on one strand: the listener that accepts readers
// (a few, of this program's user only), the forwarder that hands the newest offered frame to
// every reader's slot, and per reader a writer that sends what its slot holds under the write and
// read limits and a watch that reads, so that a reader that leaves frees its place at once. The
// strand stands in for a lock around the connection list: only the queue of offered frames is
// touched from the decoder's thread, under its own mutex.
#include "camera/camera_bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <mutex>
#include <utility>

#include "core/connection_gate.h"
#include "runtime/log.h"
#include "runtime/log_rate_limit.h"

namespace tessarix::camera {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kBridgeTag = "[tessarix-camera-bridge] ";
using namespace media_source::bridge_layout;

// The listener, the readers, one connection accepted only to be closed and the socket that asks
// the kernel about a peer: all inside the share the connection gate keeps free for the bridge.
static_assert(1 + kCameraBridgeMostClients + 1 + 1 <= server::kCameraBridgeDescriptors);

// A write's completion condition that offers the kernel all that is left of the frame at each
// step: Asio's own conditions offer 64 KiB at a time, over a hundred system calls for one picture.
auto whole_rest_of(std::size_t total) {
  return [total](const error_code& error, std::size_t written) -> std::size_t {
    return error ? 0 : total - written;
  };
}

// What the watch reads of a reader; the media source never writes, so this is only how the end
// of its stream is seen.
constexpr std::size_t kWatchBuffer = 512;

void put_u32_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

void put_text(std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) bytes[at + k] = static_cast<std::uint8_t>(text[k]);
}

bool is_camera_side(std::uint32_t side) {
  return side >= 1 && side <= kCameraBridgeMaxSide;
}

error_code open_listener(tcp::acceptor& acceptor, const std::string& address, std::uint16_t port) {
  error_code error;
  const auto ip = asio::ip::make_address(address, error);
  if (error) return error;
  const tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), error);
  if (error) return error;
  // The fixed port is free again at once when the program restarts while an old connection of
  // its previous run is still in TIME_WAIT; two listeners on one port stay impossible on Linux.
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (error) return error;
  acceptor.bind(endpoint, error);
  if (error) return error;
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  return error;
}

platform::SocketAddress socket_address_of(const tcp::endpoint& endpoint) {
  platform::SocketAddress address;
  address.port = endpoint.port();
  address.is_v6 = endpoint.address().is_v6();
  if (address.is_v6) {
    const auto bytes = endpoint.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.address.begin());
  } else {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.address.begin());
  }
  return address;
}

std::optional<platform::LocalConnection> local_connection_of(const tcp::socket& socket) {
  error_code error;
  const auto local = socket.local_endpoint(error);
  if (error) return std::nullopt;
  const auto peer = socket.remote_endpoint(error);
  if (error) return std::nullopt;
  return platform::LocalConnection{socket_address_of(local), socket_address_of(peer)};
}

// A frame handed whole to the kernel for one reader, not yet known to be read.
struct UnreadFrame {
  std::uint64_t ends_at = 0;  // the reader's byte count once this frame is read
  std::chrono::steady_clock::time_point written_at;
};

// One reader: its socket, its latest-frame slot, its writer's two timers and what it was sent.
// Strand only.
struct Connection {
  Connection(tcp::socket accepted, platform::LocalConnection ends_seen,
             const asio::any_io_executor& strand)
      : socket(std::move(accepted)), ends(ends_seen), wake(strand), deadline(strand) {}

  void hang_up() {
    error_code ignored;
    socket.close(ignored);
    wake.cancel();
    deadline.cancel();
  }

  tcp::socket socket;
  const platform::LocalConnection ends;
  // Never expires: the forwarder cancels it to tell an idle writer that its slot has a frame.
  asio::steady_timer wake;
  asio::steady_timer deadline;
  // The newest frame this reader has not been sent; frames that arrive during a write replace
  // each other here, so a slow reader skips to the newest rather than queueing.
  CameraBridgeFrame slot;
  // The number of the write in flight (0 between writes), so that a deadline whose wait ended
  // just as its write finished cannot close the connection during a later one.
  std::uint64_t writing = 0;
  std::uint64_t writes = 0;
  // Bytes of whole frames handed to the kernel, and the frames among them the reader may not
  // have taken yet, oldest first; at most what the read limit lets through.
  std::uint64_t sent = 0;
  std::deque<UnreadFrame> unread;
  // Its admission, its last whole write or the last bytes it sent, whichever came last: the
  // reader idle longest gives up its place while the camera is off.
  std::chrono::steady_clock::time_point active_at;
  bool listening = true;  // false once the connection has ended and left the list
};

}  // namespace

struct CameraBridge::Shared : std::enable_shared_from_this<Shared> {
  Shared(asio::io_context& io, std::string address_asked, std::uint16_t port_asked,
         CameraBridgeObserver watcher, CameraBridgeHost host_given)
      : strand(asio::make_strand(io)),
        acceptor(strand),
        accept_pause(strand),
        address(std::move(address_asked)),
        port(port_asked),
        observer(std::move(watcher)),
        host(std::move(host_given)),
        lines(kCameraBridgeLogWindow) {}

  static awaitable<void> listen(std::shared_ptr<Shared> self);
  static awaitable<void> write_frames(std::shared_ptr<Shared> self,
                                      std::shared_ptr<Connection> connection);
  static awaitable<void> watch(std::shared_ptr<Shared> self,
                               std::shared_ptr<Connection> connection);
  // The connection for an accepted socket, or none (the socket closed) for one that may not read.
  std::shared_ptr<Connection> admit(tcp::socket socket);
  // False once the reader has left the oldest frame it was sent unread for the read limit.
  bool is_still_reading(Connection& reader);
  // Whether a frame was forwarded within kCameraBridgeIdleCameraAfter.
  bool is_camera_streaming() const;
  void drop(Connection& reader);
  void log_limited(const std::string& line);
  bool offer(CameraBridgeFrame frame);
  void forward();
  void close();
  void close_on_strand();
  void report_bind_failure();
  void report_clients(std::size_t connected);

  const asio::any_io_executor strand;
  tcp::acceptor acceptor;
  asio::steady_timer accept_pause;
  const std::string address;
  const std::uint16_t port;
  // Called only with observer_mutex held and never once observer_detached is set, which close()
  // does under that mutex: whoever the observer points into may go as soon as close() returns,
  // even with a forward() already on the strand.
  const CameraBridgeObserver observer;
  std::mutex observer_mutex;
  bool observer_detached = false;
  const CameraBridgeHost host;
  runtime::LogRateLimit lines;  // strand only
  // Both set by start() before the strand's first task and only read afterwards.
  error_code bind_error;
  std::uint16_t bound = 0;

  // Strand only.
  std::vector<std::shared_ptr<Connection>> connections;
  std::optional<std::chrono::steady_clock::time_point> forwarded_at;  // none before the first
  bool closed = false;

  // Shared with the offering thread.
  std::mutex queue_mutex;
  std::deque<CameraBridgeFrame> queue;  // kCameraBridgeQueuedFrames at most
  bool queue_closed = false;
  bool forward_posted = false;  // a forward() is on its way to the strand and will drain the queue
};

awaitable<void> CameraBridge::Shared::listen(std::shared_ptr<Shared> self) {
  if (self->bind_error) {
    runtime::log_line(
        camera_bridge_bind_failure_line(self->address, self->port, self->bind_error.message()));
    self->report_bind_failure();
    co_return;
  }
  while (!self->closed) {
    auto accepting = self->acceptor.async_accept(self->strand, nothrow);
    auto [error, socket] = co_await std::move(accepting);
    if (self->closed) co_return;
    if (error) {
      self->log_limited(camera_bridge_accept_error_line(error.message()));
      self->accept_pause.expires_after(kCameraBridgeAcceptPause);
      auto pausing = self->accept_pause.async_wait(nothrow);
      (void)co_await std::move(pausing);
      continue;
    }
    auto connection = self->admit(std::move(socket));
    if (!connection) continue;
    self->connections.push_back(connection);
    auto writer = write_frames(self, connection);
    asio::co_spawn(self->strand, std::move(writer), asio::detached);
    auto watching = watch(self, std::move(connection));
    asio::co_spawn(self->strand, std::move(watching), asio::detached);
  }
}

std::shared_ptr<Connection> CameraBridge::Shared::admit(tcp::socket socket) {
  // Closed at once rather than left in the backlog: the refused peer learns it, and the
  // descriptor is free again before the next accept.
  const bool full = connections.size() >= kCameraBridgeMostClients;
  if (full && is_camera_streaming()) {
    log_limited(camera_bridge_full_line());
    return nullptr;
  }
  const auto ends = local_connection_of(socket);
  if (!ends) return nullptr;  // the peer has gone already
  const auto peer = host.peer_of(*ends);
  if (!peer) {
    log_limited(camera_bridge_unknown_peer_line(peer.error()));
    return nullptr;
  }
  if (peer->user != host.own_user) {
    log_limited(camera_bridge_other_user_line(peer->user));
    return nullptr;
  }
  if (full) {
    // Only a reader this bridge would admit takes a place from another.
    const auto idlest = std::ranges::min_element(
        connections, {}, [](const auto& connection) { return connection->active_at; });
    log_limited(camera_bridge_idle_reader_line());
    drop(**idlest);
  }
  // The tail of each frame leaves at once instead of waiting for the previous segment's ack.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<Connection>(std::move(socket), *ends, strand);
  connection->active_at = host.clock->steady_now();
  return connection;
}

bool CameraBridge::Shared::is_camera_streaming() const {
  return forwarded_at && host.clock->steady_now() - *forwarded_at < kCameraBridgeIdleCameraAfter;
}

awaitable<void> CameraBridge::Shared::write_frames(std::shared_ptr<Shared> self,
                                                   std::shared_ptr<Connection> connection) {
  Connection& reader = *connection;
  while (!self->closed && reader.socket.is_open()) {
    if (!reader.slot) {
      reader.wake.expires_at(asio::steady_timer::time_point::max());
      auto woken = reader.wake.async_wait(nothrow);
      (void)co_await std::move(woken);
      continue;
    }
    const CameraBridgeFrame frame = std::exchange(reader.slot, nullptr);
    const std::uint64_t write = ++reader.writes;
    reader.writing = write;
    reader.deadline.expires_after(kCameraBridgeWriteLimit);
    reader.deadline.async_wait([connection, write](const error_code& error) {
      if (error || connection->writing != write) return;
      error_code ignored;
      connection->socket.close(ignored);
    });
    auto sending = asio::async_write(reader.socket, asio::buffer(*frame),
                                     whole_rest_of(frame->size()), nothrow);
    const auto sent = co_await std::move(sending);
    reader.writing = 0;
    reader.deadline.cancel();
    if (std::get<0>(sent)) break;
    reader.sent += frame->size();
    reader.active_at = self->host.clock->steady_now();
    reader.unread.push_back(UnreadFrame{reader.sent, reader.active_at});
    if (!self->is_still_reading(reader)) {
      self->log_limited(camera_bridge_stalled_reader_line());
      break;
    }
  }
  self->drop(reader);
}

awaitable<void> CameraBridge::Shared::watch(std::shared_ptr<Shared> self,
                                            std::shared_ptr<Connection> connection) {
  std::array<char, kWatchBuffer> ignored{};
  while (connection->socket.is_open()) {
    auto reading = connection->socket.async_read_some(asio::buffer(ignored), nothrow);
    const auto [error, count] = co_await std::move(reading);
    (void)count;
    if (error) break;
    connection->active_at = self->host.clock->steady_now();
  }
  self->drop(*connection);
}

bool CameraBridge::Shared::is_still_reading(Connection& reader) {
  const auto now = host.clock->steady_now();
  // The kernel is asked only once a frame has waited the whole limit, so a reader that keeps up
  // costs one question every few seconds.
  if (reader.unread.empty() || now - reader.unread.front().written_at < kCameraBridgeReadLimit) {
    return true;
  }
  const auto in_flight = host.in_flight(reader.socket.native_handle());
  const auto peer = host.peer_of(reader.ends);
  if (!in_flight || !peer) return false;
  const std::uint64_t waiting = *in_flight + peer->unread;
  const std::uint64_t taken = reader.sent > waiting ? reader.sent - waiting : 0;
  while (!reader.unread.empty() && reader.unread.front().ends_at <= taken) {
    reader.unread.pop_front();
  }
  return reader.unread.empty() || now - reader.unread.front().written_at < kCameraBridgeReadLimit;
}

void CameraBridge::Shared::drop(Connection& reader) {
  if (!reader.listening) return;
  reader.listening = false;
  reader.hang_up();
  std::erase_if(connections,
                [&reader](const auto& connection) { return connection.get() == &reader; });
}

void CameraBridge::Shared::log_limited(const std::string& line) {
  if (auto written = lines.admit(line, host.clock->steady_now())) runtime::log_line(*written);
}

bool CameraBridge::Shared::offer(CameraBridgeFrame frame) {
  if (!frame) return false;
  bool post_forward = false;
  {
    std::lock_guard lock(queue_mutex);
    if (queue_closed || queue.size() >= kCameraBridgeQueuedFrames) return false;
    queue.push_back(std::move(frame));
    post_forward = !std::exchange(forward_posted, true);
  }
  if (post_forward) asio::post(strand, [self = shared_from_this()] { self->forward(); });
  return true;
}

void CameraBridge::Shared::forward() {
  std::deque<CameraBridgeFrame> taken;
  {
    std::lock_guard lock(queue_mutex);
    forward_posted = false;
    taken.swap(queue);
  }
  // Empty when close() dropped the queue after this was posted.
  if (taken.empty() || closed) return;
  const CameraBridgeFrame newest = std::move(taken.back());
  taken.clear();
  std::erase_if(connections, [](const auto& connection) { return !connection->listening; });
  forwarded_at = host.clock->steady_now();
  for (const auto& connection : connections) {
    connection->slot = newest;
    connection->wake.cancel();
  }
  report_clients(connections.size());
}

void CameraBridge::Shared::report_bind_failure() {
  std::lock_guard lock(observer_mutex);
  if (!observer_detached && observer.bind_failed) observer.bind_failed();
}

void CameraBridge::Shared::report_clients(std::size_t connected) {
  std::lock_guard lock(observer_mutex);
  if (!observer_detached && observer.clients_counted) observer.clients_counted(connected);
}

void CameraBridge::Shared::close() {
  std::deque<CameraBridgeFrame> dropped;
  {
    std::lock_guard lock(queue_mutex);
    queue_closed = true;
    dropped.swap(queue);
  }
  {
    // Waits for an observer call in progress on the strand; none starts after this.
    std::lock_guard lock(observer_mutex);
    observer_detached = true;
  }
  asio::post(strand, [self = shared_from_this()] { self->close_on_strand(); });
}

void CameraBridge::Shared::close_on_strand() {
  if (closed) return;
  closed = true;
  error_code ignored;
  acceptor.close(ignored);
  accept_pause.cancel();
  for (const auto& connection : connections) connection->hang_up();
  connections.clear();
}

namespace {

bool is_bridge_picture(std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> bgra) {
  return is_camera_side(width) && is_camera_side(height) &&
         bgra.size() == std::size_t{width} * height * kBytesPerPixel;
}

// The header and the pixels into `bytes`, whatever it held: a used buffer of the same size is
// only overwritten, so the pooled frames of a stream touch no fresh memory, and the pixels are
// appended into the reserved room rather than zeroed first.
void fill_bridge_frame(std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> bgra) {
  bytes.reserve(kCameraBridgeHeaderSize + bgra.size());
  bytes.assign(kCameraBridgeHeaderSize, std::uint8_t{0});
  put_text(bytes, kMagicAt, kMagic);
  put_u32_le(bytes, kVersionAt, kCameraBridgeVersion);
  put_u32_le(bytes, kWidthAt, width);
  put_u32_le(bytes, kHeightAt, height);
  put_u32_le(bytes, kStrideAt, width * static_cast<std::uint32_t>(kBytesPerPixel));
  put_text(bytes, kPixelFormatAt, kPixelFormat);
  put_u32_le(bytes, kPayloadLengthAt, static_cast<std::uint32_t>(bgra.size()));
  bytes.insert(bytes.end(), bgra.begin(), bgra.end());
}

}  // namespace

std::optional<CameraBridgeFrame> make_camera_bridge_frame(std::uint32_t width, std::uint32_t height,
                                                          std::span<const std::uint8_t> bgra) {
  if (!is_bridge_picture(width, height, bgra)) return std::nullopt;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  fill_bridge_frame(*bytes, width, height, bgra);
  return CameraBridgeFrame(std::move(bytes));
}

struct CameraBridgeFramePool::Shelf {
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> kept;
  std::size_t made = 0;

  void give_back(std::unique_ptr<std::vector<std::uint8_t>> buffer) {
    std::lock_guard lock(mutex);
    if (kept.size() < kKeptBuffers) kept.push_back(std::move(buffer));
  }
};

CameraBridgeFramePool::CameraBridgeFramePool() : shelf_(std::make_shared<Shelf>()) {}

CameraBridgeFramePool::~CameraBridgeFramePool() = default;

std::optional<CameraBridgeFrame> CameraBridgeFramePool::make_frame(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra) {
  if (!is_bridge_picture(width, height, bgra)) return std::nullopt;
  std::unique_ptr<std::vector<std::uint8_t>> buffer;
  {
    std::lock_guard lock(shelf_->mutex);
    if (!shelf_->kept.empty()) {
      buffer = std::move(shelf_->kept.back());
      shelf_->kept.pop_back();
    } else {
      ++shelf_->made;
    }
  }
  if (!buffer) buffer = std::make_unique<std::vector<std::uint8_t>>();
  fill_bridge_frame(*buffer, width, height, bgra);
  // The last holder, on whichever thread, puts the buffer back on the shelf while the pool lives.
  const std::weak_ptr<Shelf> shelf = shelf_;
  return CameraBridgeFrame(buffer.release(), [shelf](const std::vector<std::uint8_t>* done) {
    std::unique_ptr<std::vector<std::uint8_t>> owned(const_cast<std::vector<std::uint8_t>*>(done));
    if (const auto alive = shelf.lock()) alive->give_back(std::move(owned));
  });
}

void CameraBridgeFramePool::release_kept() {
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> freed;
  std::lock_guard lock(shelf_->mutex);
  freed.swap(shelf_->kept);
}

std::size_t CameraBridgeFramePool::buffers_made() const {
  std::lock_guard lock(shelf_->mutex);
  return shelf_->made;
}

std::size_t CameraBridgeFramePool::buffers_kept() const {
  std::lock_guard lock(shelf_->mutex);
  return shelf_->kept.size();
}

std::string camera_bridge_bind_failure_line(std::string_view address, std::uint16_t port,
                                            std::string_view error) {
  return fmt::format("{}Could not bind to {}:{}: {}", kBridgeTag, address, port, error);
}

std::string camera_bridge_accept_error_line(std::string_view error) {
  return fmt::format("{}Accept error: {}", kBridgeTag, error);
}

std::string camera_bridge_full_line() {
  return fmt::format("{}Refused a reader: {} are connected already", kBridgeTag,
                     kCameraBridgeMostClients);
}

std::string camera_bridge_other_user_line(std::uint32_t user) {
  return fmt::format("{}Refused a reader of user {}: only this program's user may read the camera",
                     kBridgeTag, user);
}

std::string camera_bridge_unknown_peer_line(std::string_view error) {
  return fmt::format("{}Refused a reader whose user is unknown: {}", kBridgeTag,
                     runtime::log_escaped(error));
}

std::string camera_bridge_stalled_reader_line() {
  return fmt::format("{}Closed a reader that took no frame for {} s", kBridgeTag,
                     kCameraBridgeReadLimit.count());
}

std::string camera_bridge_idle_reader_line() {
  return fmt::format("{}Closed the reader idle longest for a newcomer: the camera is off",
                     kBridgeTag);
}

CameraBridgeHost camera_bridge_host_of_this_computer() {
  return CameraBridgeHost{.peer_of = platform::loopback_peer_of,
                          .in_flight = platform::bytes_in_flight,
                          .own_user = platform::own_user(),
                          .clock = runtime::system_clock()};
}

CameraBridge::CameraBridge(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

CameraBridge::~CameraBridge() {
  close();
}

std::shared_ptr<CameraBridge> CameraBridge::start(boost::asio::io_context& io, std::string address,
                                                  std::uint16_t port, CameraBridgeObserver observer,
                                                  CameraBridgeHost host) {
  // What the caller left empty is this computer's.
  const CameraBridgeHost computer = camera_bridge_host_of_this_computer();
  if (!host.peer_of) host.peer_of = computer.peer_of;
  if (!host.in_flight) host.in_flight = computer.in_flight;
  if (!host.own_user) host.own_user = computer.own_user;
  if (!host.clock) host.clock = computer.clock;
  auto shared =
      std::make_shared<Shared>(io, std::move(address), port, std::move(observer), std::move(host));
  shared->bind_error = open_listener(shared->acceptor, shared->address, port);
  error_code ignored;
  if (shared->bind_error) shared->acceptor.close(ignored);
  // A bridge without its port takes no frames: nothing would ever forward them.
  shared->queue_closed = static_cast<bool>(shared->bind_error);
  if (!shared->bind_error) shared->bound = shared->acceptor.local_endpoint(ignored).port();
  auto listener = Shared::listen(shared);
  asio::co_spawn(shared->strand, std::move(listener), asio::detached);
  return std::shared_ptr<CameraBridge>(new CameraBridge(std::move(shared)));
}

bool CameraBridge::offer(CameraBridgeFrame frame) {
  return shared_->offer(std::move(frame));
}

void CameraBridge::close() {
  shared_->close();
}

std::uint16_t CameraBridge::bound_port() const {
  return shared_->bound;
}

}  // namespace tessarix::camera
