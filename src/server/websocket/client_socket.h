// The socket of one admitted client websocket as the session and its writer see it: one message
// read at a time, text and binary writes, the closing handshake and the end of the transport. The
// plain and TLS websockets implement it in their own files, the only ones that instantiate Beast's
// websocket stream; the session, its writer and their tests are ordinary code over this interface.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::server {

// One message the session's reader took from the client, or the end of the connection.
struct ReceivedMessage {
  enum class Kind : std::uint8_t { text, binary, ended };
  Kind kind = Kind::text;
  // The message; for `ended`, the log line that tells why (empty at the end of the stream).
  std::string bytes;
};

// The status codes the server closes a websocket with; `none` sends a close frame without one.
enum class CloseCode : std::uint16_t {
  none = 0,
  try_again_later = 1013,
};

class ClientSocket {
 public:
  virtual ~ClientSocket() = default;

  // The connection's strand: the session, its reader and its writer all run on it.
  virtual boost::asio::any_io_executor executor() = 0;
  // The next whole message, or `ended` with the reason the connection ended. One read at a time.
  virtual boost::asio::awaitable<ReceivedMessage> read_message() = 0;
  // Each answers false when the write failed; the connection is then of no further use.
  virtual boost::asio::awaitable<bool> write_text(std::string_view text) = 0;
  virtual boost::asio::awaitable<bool> write_binary(std::span<const std::uint8_t> bytes) = 0;
  // The texts in order, each its own message. A websocket may put the whole run on the wire in
  // one write; this default writes them one by one.
  virtual boost::asio::awaitable<bool> write_texts(const std::vector<std::string_view>& texts);
  // The closing handshake; its failure is of no interest to the caller.
  virtual boost::asio::awaitable<void> close(CloseCode code) = 0;
  // Closes the transport underneath at once; a write in progress fails.
  virtual void close_transport() = 0;
};

}  // namespace tessarix::server
