// The one receive loop of the UDP services (the trackpad lane, the fast lane, discovery): one
// datagram after another into the caller's buffer, each handled to its end before the next is
// taken. Which receive errors end the loop is the service's to say; every other one drops only
// that datagram. Included by the services' sources only: it instantiates Asio's receive.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tessarix::server {

using EndsReceiving = bool (*)(const boost::system::error_code&);

// `on_datagram(bytes, source)` answers an awaitable<void>; the loop ends only with the message
// of an error `ends_on` names. A datagram longer than the buffer arrives cut.
template <class OnDatagram>
boost::asio::awaitable<std::expected<void, std::string>> receive_datagrams(
    boost::asio::ip::udp::socket& socket, std::span<std::uint8_t> buffer, EndsReceiving ends_on,
    OnDatagram on_datagram) {
  constexpr auto nothrow = boost::asio::as_tuple(boost::asio::use_awaitable);
  boost::asio::ip::udp::endpoint source;
  while (true) {
    auto [error, size] = co_await socket.async_receive_from(
        boost::asio::buffer(buffer.data(), buffer.size()), source, nothrow);
    if (error) {
      if (ends_on(error)) co_return std::unexpected(error.message());
      continue;
    }
    co_await on_datagram(std::span<const std::uint8_t>(buffer.data(), size), source);
  }
}

}  // namespace tessarix::server
