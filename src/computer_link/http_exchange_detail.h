// What the link's two HTTP clients share inside this library: reading the peer's address, the
// request's one deadline, the texts of a failed stage, and writing the request and reading the
// answer over whichever stream the client speaks. Included only by the clients' own files, each
// of which instantiates the exchange for its own stream.
#pragma once

#include <fmt/core.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "computer_link/http_exchange.h"

namespace tessarix::computer_link::detail {

// An IP address, IPv6 with or without its square brackets; none for anything else (names too).
std::optional<boost::asio::ip::address> read_ip_address(std::string_view host);
// "192.168.1.20:4180" or "[fe80::1]:4180", for the Host header and the texts.
std::string authority_of(const boost::asio::ip::address& address, std::uint16_t port);
// "5 s" or "1500 ms".
std::string limit_text(std::chrono::milliseconds limit);
// OpenSSL's reason alone for a TLS error (Asio's message adds the library's name in brackets),
// the system's text otherwise.
std::string reason_of(const boost::system::error_code& error);

// The whole request's time limit: when it passes, the socket is closed under whatever operation
// is pending, which then fails, and expired() tells that failure apart from the peer's. Runs on
// the request's strand with the request itself. A wait that completes after the request ended
// (its handler already queued when the destructor cancels it) finds the socket gone and does
// nothing.
class Deadline {
 public:
  Deadline(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds limit)
      : timer_(socket.get_executor()), watch_(std::make_shared<Watch>(Watch{&socket, false})) {
    timer_.expires_after(limit);
    timer_.async_wait([watch = watch_](const boost::system::error_code& error) {
      if (error || watch->socket == nullptr) return;
      watch->expired = true;
      boost::system::error_code ignored;
      watch->socket->close(ignored);
    });
  }
  ~Deadline() {
    watch_->socket = nullptr;
    timer_.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool expired() const { return watch_->expired; }

 private:
  struct Watch {
    boost::asio::ip::tcp::socket* socket;
    bool expired;
  };
  boost::asio::steady_timer timer_;
  std::shared_ptr<Watch> watch_;
};

// One place for the texts, so each stage names what it was doing in the same words. Whatever
// failed once the deadline passed failed because of it.
class RequestFailures {
 public:
  RequestFailures(std::string authority, std::chrono::milliseconds limit, const Deadline& deadline)
      : authority_(std::move(authority)), limit_(limit), deadline_(deadline) {}

  const std::string& authority() const { return authority_; }
  bool expired() const { return deadline_.expired(); }

  HttpRequestError timed_out() const;
  HttpRequestError connect(const boost::system::error_code& error) const;
  HttpRequestError exchange(std::string_view stage, const boost::system::error_code& error) const;

 private:
  std::string authority_;
  std::chrono::milliseconds limit_;
  const Deadline& deadline_;
};

boost::beast::http::request<boost::beast::http::string_body> http_request_of(
    HttpRequest& request, const std::string& authority);
HttpAnswer answer_of(boost::beast::http::response<boost::beast::http::string_body>&& message);

// Writes the request and reads one answer of at most kMaxHttpAnswerBytes. A coroutine here ends
// with its one final co_return and names every value it hands to a co_await first: g++ 12 has
// destroyed temporaries of a co_await expression and locals on an early co_return twice over in
// this code base.
template <typename Stream>
boost::asio::awaitable<std::expected<HttpAnswer, HttpRequestError>> write_and_read(
    Stream& stream, HttpRequest& request, const RequestFailures& failures) {
  namespace http = boost::beast::http;
  constexpr auto nothrow = boost::asio::as_tuple(boost::asio::use_awaitable);
  std::optional<HttpRequestError> failure;
  auto message = http_request_of(request, failures.authority());
  auto [write_error, written] = co_await http::async_write(stream, message, nothrow);
  if (write_error) failure = failures.exchange("sending the request to", write_error);
  std::optional<HttpAnswer> answer;
  if (!failure) {
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxHttpAnswerBytes);
    auto [read_error, read] = co_await http::async_read(stream, buffer, parser, nothrow);
    if (read_error) failure = failures.exchange("reading the answer from", read_error);
    if (!read_error) answer = answer_of(parser.release());
  }
  std::expected<HttpAnswer, HttpRequestError> result =
      answer ? std::expected<HttpAnswer, HttpRequestError>(std::move(*answer))
             : std::unexpected(std::move(*failure));
  co_return result;
}

}  // namespace tessarix::computer_link::detail
