// The pieces both of the link's HTTP clients use: addresses, texts, and the conversion between
// our request and answer records and Beast's messages.
#include <openssl/err.h>

#include <boost/asio/ssl/error.hpp>

#include "computer_link/http_exchange_detail.h"

namespace tessarix::computer_link {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> request_host_of(std::string_view address) {
  // Asio would take a zone ("fe80::1%eth0"); no address a computer is reached by has one.
  if (address.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  const auto read = boost::asio::ip::make_address(address, error);
  if (error) return std::nullopt;
  if (read.is_v6()) return "[" + std::string(address) + "]";
  return std::string(address);
}

std::string_view HttpAnswer::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (equals_ignoring_ascii_case(field, name)) return value;
  }
  return {};
}

namespace detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

std::optional<asio::ip::address> read_ip_address(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code error;
  auto address = asio::ip::make_address(host, error);
  if (error) return std::nullopt;
  return address;
}

std::string authority_of(const asio::ip::address& address, std::uint16_t port) {
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
  return fmt::format("{}:{}", address.to_string(), port);
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

std::string reason_of(const boost::system::error_code& error) {
  if (error.category() == asio::error::get_ssl_category()) {
    const auto code = static_cast<unsigned long>(static_cast<unsigned int>(error.value()));
    if (const char* reason = ERR_reason_error_string(code)) return reason;
  }
  return error.message();
}

HttpRequestError RequestFailures::timed_out() const {
  return {HttpFailure::timed_out,
          fmt::format("no answer from {} within {}", authority_, limit_text(limit_))};
}

HttpRequestError RequestFailures::connect(const boost::system::error_code& error) const {
  if (deadline_.expired()) return timed_out();
  return {HttpFailure::unreachable,
          fmt::format("could not connect to {}: {}", authority_, reason_of(error))};
}

HttpRequestError RequestFailures::exchange(std::string_view stage,
                                           const boost::system::error_code& error) const {
  if (deadline_.expired()) return timed_out();
  if (error == http::error::body_limit) {
    return {HttpFailure::exchange_failed, fmt::format("the answer from {} is larger than {} bytes",
                                                      authority_, kMaxHttpAnswerBytes)};
  }
  return {HttpFailure::exchange_failed,
          fmt::format("{} {} failed: {}", stage, authority_, reason_of(error))};
}

http::request<http::string_body> http_request_of(HttpRequest& request,
                                                 const std::string& authority) {
  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(request.target);
  message.version(11);
  message.set(http::field::host, authority);
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  message.body() = std::move(request.body);
  if (!message.body().empty() || message.method() == http::verb::post) message.prepare_payload();
  return message;
}

HttpAnswer answer_of(http::response<http::string_body>&& message) {
  HttpAnswer answer;
  answer.status = message.result_int();
  for (const auto& field : message) {
    answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  answer.body = std::move(message.body());
  return answer;
}

}  // namespace detail
}  // namespace tessarix::computer_link
