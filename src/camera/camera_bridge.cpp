// The camera bridge's frame bytes, and its three roles on one strand: the listener that accepts
// readers, the forwarder that hands the newest offered frame to every reader's slot, and one
// writer per reader that sends what its slot holds under the write limit. The strand stands in
// for a lock around the connection list: only the queue of offered frames is touched from the
// decoder's thread, under its own mutex.
#include "camera/camera_bridge.h"

#include <fmt/format.h>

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

#include "runtime/log.h"

namespace tessarix::camera {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kBridgeTag = "[tessarix-camera-bridge] ";
using namespace media_source::bridge_layout;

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

// One reader: its socket, its latest-frame slot and its writer's two timers. Strand only.
struct Connection {
  Connection(tcp::socket accepted, const asio::any_io_executor& strand)
      : socket(std::move(accepted)), wake(strand), deadline(strand) {}

  void hang_up() {
    error_code ignored;
    socket.close(ignored);
    wake.cancel();
    deadline.cancel();
  }

  tcp::socket socket;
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
  bool listening = true;  // false once the writer has ended; the forwarder then drops it
};

}  // namespace

struct CameraBridge::Shared : std::enable_shared_from_this<Shared> {
  Shared(asio::io_context& io, std::string address_asked, std::uint16_t port_asked,
         CameraBridgeObserver watcher)
      : strand(asio::make_strand(io)),
        acceptor(strand),
        accept_pause(strand),
        address(std::move(address_asked)),
        port(port_asked),
        observer(std::move(watcher)) {}

  static awaitable<void> listen(std::shared_ptr<Shared> self);
  static awaitable<void> write_frames(std::shared_ptr<Shared> self,
                                      std::shared_ptr<Connection> connection);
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
  // Both set by start() before the strand's first task and only read afterwards.
  error_code bind_error;
  std::uint16_t bound = 0;

  // Strand only.
  std::vector<std::shared_ptr<Connection>> connections;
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
      runtime::log_line(camera_bridge_accept_error_line(error.message()));
      self->accept_pause.expires_after(kCameraBridgeAcceptPause);
      auto pausing = self->accept_pause.async_wait(nothrow);
      (void)co_await std::move(pausing);
      continue;
    }
    // The tail of each frame leaves at once instead of waiting for the previous segment's ack.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), self->strand);
    self->connections.push_back(connection);
    auto writer = write_frames(self, std::move(connection));
    asio::co_spawn(self->strand, std::move(writer), asio::detached);
  }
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
    auto sending = asio::async_write(reader.socket, asio::buffer(*frame), nothrow);
    const auto sent = co_await std::move(sending);
    reader.writing = 0;
    reader.deadline.cancel();
    if (std::get<0>(sent)) break;
  }
  reader.listening = false;
  reader.hang_up();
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

std::optional<CameraBridgeFrame> make_camera_bridge_frame(std::uint32_t width, std::uint32_t height,
                                                          std::span<const std::uint8_t> bgra) {
  if (!is_camera_side(width) || !is_camera_side(height)) return std::nullopt;
  const std::size_t payload = std::size_t{width} * height * kBytesPerPixel;
  if (bgra.size() != payload) return std::nullopt;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  // Reserved once and the pixels appended, so the buffer is written once rather than zeroed first.
  bytes->reserve(kCameraBridgeHeaderSize + payload);
  bytes->resize(kCameraBridgeHeaderSize, 0);
  put_text(*bytes, kMagicAt, kMagic);
  put_u32_le(*bytes, kVersionAt, kCameraBridgeVersion);
  put_u32_le(*bytes, kWidthAt, width);
  put_u32_le(*bytes, kHeightAt, height);
  put_u32_le(*bytes, kStrideAt, width * static_cast<std::uint32_t>(kBytesPerPixel));
  put_text(*bytes, kPixelFormatAt, kPixelFormat);
  put_u32_le(*bytes, kPayloadLengthAt, static_cast<std::uint32_t>(payload));
  bytes->insert(bytes->end(), bgra.begin(), bgra.end());
  return CameraBridgeFrame(std::move(bytes));
}

std::string camera_bridge_bind_failure_line(std::string_view address, std::uint16_t port,
                                            std::string_view error) {
  return fmt::format("{}Could not bind to {}:{}: {}", kBridgeTag, address, port, error);
}

std::string camera_bridge_accept_error_line(std::string_view error) {
  return fmt::format("{}Accept error: {}", kBridgeTag, error);
}

CameraBridge::CameraBridge(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

CameraBridge::~CameraBridge() {
  close();
}

std::shared_ptr<CameraBridge> CameraBridge::start(boost::asio::io_context& io, std::string address,
                                                  std::uint16_t port,
                                                  CameraBridgeObserver observer) {
  auto shared = std::make_shared<Shared>(io, std::move(address), port, std::move(observer));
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
