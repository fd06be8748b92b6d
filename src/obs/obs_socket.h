// The OBS client's transport: one websocket client over TCP, its open with the time limits, and
// whole messages in and out. Beast's websocket client is instantiated behind this face, in
// obs_socket.cpp only, so the client's protocol code compiles without it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessarix::obs {

struct ObsIncoming {
  bool is_text = false;
  std::string payload;
};

class ObsSocket {
 public:
  explicit ObsSocket(const boost::asio::any_io_executor& executor);
  ~ObsSocket();
  ObsSocket(const ObsSocket&) = delete;
  ObsSocket& operator=(const ObsSocket&) = delete;

  // Resolves, connects and upgrades (within kOpenLimit), then keeps the connection under the
  // idle limit with keep-alive pings; false when any step fails.
  boost::asio::awaitable<bool> open(std::string host, std::uint16_t port);
  // One whole message; none after an error or the end of the stream (Beast cannot go on after
  // a read error: a Close frame, a reset, a protocol violation or the idle limit).
  boost::asio::awaitable<std::optional<ObsIncoming>> read();
  boost::asio::awaitable<bool> write_text(std::string text);
  // Sends the Close frame; an error changes nothing.
  boost::asio::awaitable<void> close();
  // Shuts the TCP connection down at once.
  void drop();
  boost::asio::any_io_executor executor() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace tessarix::obs
