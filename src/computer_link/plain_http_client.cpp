// The plain client on an Asio socket with Beast's HTTP: the only file that instantiates those
// templates for a plain stream.
#include "computer_link/plain_http_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "computer_link/http_exchange_detail.h"

namespace tessarix::computer_link {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Result = std::expected<HttpAnswer, HttpRequestError>;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Runs on a strand of its own, so the deadline's close never races an operation on the socket.
asio::awaitable<Result> exchange(std::chrono::milliseconds limit, asio::ip::address address,
                                 HttpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  const detail::Deadline deadline(socket, limit);
  const detail::RequestFailures failures(detail::authority_of(address, request.port), limit,
                                         deadline);
  const tcp::endpoint endpoint(address, request.port);
  auto [connect_error] = co_await socket.async_connect(endpoint, nothrow);
  std::optional<Result> result;
  if (connect_error) result = std::unexpected(failures.connect(connect_error));
  if (!result) {
    auto exchanged = co_await detail::write_and_read(socket, request, failures);
    result = std::move(exchanged);
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  Result answer = std::move(*result);
  co_return answer;
}

}  // namespace

asio::awaitable<Result> send_plain_http_request(HttpRequest request,
                                                std::chrono::milliseconds time_limit) {
  Result result = std::unexpected(HttpRequestError{
      HttpFailure::unreachable, fmt::format("not an IP address: {}", request.host)});
  const auto address = detail::read_ip_address(request.host);
  if (address) {
    auto executor = co_await asio::this_coro::executor;
    auto task =
        asio::co_spawn(asio::make_strand(executor),
                       exchange(time_limit, *address, std::move(request)), asio::use_awaitable);
    result = co_await std::move(task);
  }
  co_return result;
}

}  // namespace tessarix::computer_link
