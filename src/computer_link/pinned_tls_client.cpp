// The pinned verifier as OpenSSL runs it, the client context around it, and the HTTPS client on
// Asio's TLS stream with Beast's HTTP. The only file that instantiates those templates for the
// link's requests.
#include "computer_link/pinned_tls_client.h"

#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "computer_link/http_exchange_detail.h"
#include "computer_link/pinned_tls_context.h"
#include "transport_security/openssl_handles.h"
#include "transport_security/transport_identity.h"

namespace tessarix::computer_link {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Over a plain socket rather than Beast's timed stream, which would double this file's compile
// time: the request's one deadline is a timer of its own (detail::Deadline).
using TlsStream = asio::ssl::stream<tcp::socket>;
using Result = std::expected<HttpAnswer, HttpRequestError>;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// ---- the refusal as an OpenSSL error of its own

// OpenSSL names an error reason by a library number and a reason number. The refusal gets a
// library number of its own whose one reason reads kFingerprintChanged, so that whoever turns the
// handshake's error into text (Asio's error_code, openssl_error_text) reads our words. OpenSSL's
// error tables are process-wide, so the registration happens once per process.
constexpr int kRefusalReason = 1;

int refusal_library() {
  static const int library = [] {
    // Patched in place by OpenSSL (the library number goes into each code) and kept by pointer.
    static ERR_STRING_DATA reasons[] = {
        {static_cast<unsigned long>(kRefusalReason), kFingerprintChanged.data()},
        {0, nullptr},
    };
    const int number = ERR_get_next_error_library();
    ERR_load_strings(number, reasons);
    return number;
  }();
  return library;
}

bool is_refusal(const boost::system::error_code& error) {
  if (error.category() != asio::error::get_ssl_category()) return false;
  const auto code = static_cast<unsigned long>(static_cast<unsigned int>(error.value()));
  return ERR_GET_LIB(code) == refusal_library() && ERR_GET_REASON(code) == kRefusalReason;
}

// ---- the verifier inside the context

// The context owns its verifier through this slot, so the verifier lives exactly as long as the
// context and the connections that hold it, however the context is shared. Slot numbers are
// process-wide in OpenSSL, hence the one reservation.
void free_verifier(void* /*context*/, void* verifier, CRYPTO_EX_DATA* /*data*/, int /*index*/,
                   long /*argl*/, void* /*argp*/) {
  delete static_cast<FingerprintVerifier*>(verifier);
}

int verifier_slot() {
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_verifier);
  return slot;
}

// Replaces OpenSSL's whole chain verification: no chain is built, so no issuer, name, date or
// revocation is looked at; only the end-entity certificate as the peer sent it.
int verify_pinned_certificate(X509_STORE_CTX* store, void* verifier) {
  const X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf != nullptr && static_cast<const FingerprintVerifier*>(verifier)->accepts(
                             transport_security::certificate_to_der(*leaf))) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  // Queued before OpenSSL's own "certificate verify failed", so it is the error the handshake
  // reports.
  ERR_raise(refusal_library(), kRefusalReason);
  return 0;
}

// ---- the request

using detail::Deadline;
using detail::reason_of;
using detail::RequestFailures;

bool is_closed_stream(const boost::system::error_code& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
         error == asio::error::connection_reset;
}

bool is_ssl_reason(const boost::system::error_code& error, std::initializer_list<int> reasons) {
  if (error.category() != asio::error::get_ssl_category()) return false;
  const auto code = static_cast<unsigned long>(static_cast<unsigned int>(error.value()));
  if (ERR_GET_LIB(code) != ERR_LIB_SSL) return false;
  return std::find(reasons.begin(), reasons.end(), ERR_GET_REASON(code)) != reasons.end();
}

// A plain-text peer answers the ClientHello with bytes that are not a TLS record.
bool is_not_tls(const boost::system::error_code& error) {
  return is_ssl_reason(error, {SSL_R_WRONG_VERSION_NUMBER, SSL_R_PACKET_LENGTH_TOO_LONG});
}

// The peer's side refuses 1.2 and 1.3 with an alert, or offers only an older version.
bool is_version_mismatch(const boost::system::error_code& error) {
  return is_ssl_reason(error, {SSL_R_TLSV1_ALERT_PROTOCOL_VERSION, SSL_R_UNSUPPORTED_PROTOCOL});
}

// The texts of a failed handshake; the other stages' are the shared ones.
HttpRequestError handshake_failure(const RequestFailures& failures,
                                   const boost::system::error_code& error) {
  if (failures.expired()) return failures.timed_out();
  const std::string& authority = failures.authority();
  if (is_refusal(error))
    return {HttpFailure::fingerprint_changed, std::string(kFingerprintChanged)};
  if (is_closed_stream(error)) {
    return {HttpFailure::tls_failed,
            fmt::format("{} closed the connection during the TLS handshake", authority)};
  }
  if (is_not_tls(error)) {
    return {HttpFailure::tls_failed,
            fmt::format("{} does not speak TLS: its answer is not a TLS record", authority)};
  }
  if (is_version_mismatch(error)) {
    return {HttpFailure::tls_failed,
            fmt::format("TLS handshake with {} failed: it offers neither TLS 1.2 nor TLS 1.3",
                        authority)};
  }
  return {HttpFailure::tls_failed,
          fmt::format("TLS handshake with {} failed: {}", authority, reason_of(error))};
}

// Only HTTP/1.1 is spoken; offering it leaves the peer no other choice.
constexpr unsigned char kHttp11Alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// A coroutine here ends with its one final co_return and names every value it hands to a
// co_await first: g++ 12 has destroyed temporaries of a co_await expression and locals on an
// early co_return twice over in this code base.
//
// Runs on a strand of its own, so the deadline's close never races an operation on the socket
// even when the caller's executor is served by several threads.
asio::awaitable<Result> exchange(PinnedTlsConfig config, std::chrono::milliseconds limit,
                                 asio::ip::address address, HttpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  asio::ssl::context tls = pinned_asio_context(config);
  TlsStream stream(executor, tls);
  // No server name: the peer is an address, and TLS names only hosts.
  SSL_set_alpn_protos(stream.native_handle(), kHttp11Alpn, sizeof kHttp11Alpn);
  const Deadline deadline(stream.next_layer(), limit);
  const RequestFailures failures(detail::authority_of(address, request.port), limit, deadline);

  const tcp::endpoint endpoint(address, request.port);
  auto [connect_error] = co_await stream.next_layer().async_connect(endpoint, nothrow);
  std::optional<Result> result;
  if (connect_error) result = std::unexpected(failures.connect(connect_error));
  if (!result) {
    auto [handshake_error] =
        co_await stream.async_handshake(asio::ssl::stream_base::client, nothrow);
    if (handshake_error) result = std::unexpected(handshake_failure(failures, handshake_error));
  }
  if (!result) {
    auto exchanged = co_await detail::write_and_read(stream, request, failures);
    result = std::move(exchanged);
  }
  // Each request has its own connection; nothing waits for the peer's close.
  boost::system::error_code ignored;
  stream.next_layer().close(ignored);
  Result answer = std::move(*result);
  co_return answer;
}

}  // namespace

bool FingerprintVerifier::accepts(std::string_view certificate_der) const {
  return transport_security::certificate_fingerprint(certificate_der) == expected_;
}

std::expected<PinnedTlsConfig, std::string> pinned_tls_client_config(std::string_view fingerprint) {
  ERR_clear_error();
  const int slot = verifier_slot();
  if (slot < 0) {
    return std::unexpected(
        transport_security::openssl_error_text("cannot reserve the TLS context's verifier slot"));
  }
  // Registered now, so a handshake never registers on its own I/O thread.
  (void)refusal_library();

  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) {
    return std::unexpected(
        transport_security::openssl_error_text("cannot create the TLS client context"));
  }
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return std::unexpected(
        transport_security::openssl_error_text("cannot limit the TLS protocol versions"));
  }
  auto verifier = std::make_unique<FingerprintVerifier>(std::string(fingerprint));
  if (SSL_CTX_set_ex_data(context.get(), slot, verifier.get()) != 1) {
    return std::unexpected(
        transport_security::openssl_error_text("cannot install the certificate pin"));
  }
  FingerprintVerifier* installed = verifier.release();
  // PEER makes the verifier's refusal end the handshake; without it OpenSSL would go on.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context.get(), verify_pinned_certificate, installed);
  return PinnedTlsConfig(std::move(context), installed);
}

asio::ssl::context pinned_asio_context(const PinnedTlsConfig& config) {
  SSL_CTX_up_ref(config.native_handle());
  return asio::ssl::context(config.native_handle());
}

std::expected<PinnedHttpsClient, std::string> build_pinned_https_client(
    std::string_view fingerprint, std::chrono::milliseconds time_limit) {
  if (time_limit <= std::chrono::milliseconds::zero()) {
    return std::unexpected("the pinned client's time limit must be positive");
  }
  auto config = pinned_tls_client_config(fingerprint);
  if (!config) return std::unexpected(std::move(config.error()));
  return PinnedHttpsClient(std::move(*config), time_limit);
}

asio::awaitable<Result> PinnedHttpsClient::send(HttpRequest request) const {
  Result result = std::unexpected(HttpRequestError{
      HttpFailure::unreachable, fmt::format("not an IP address: {}", request.host)});
  const auto address = detail::read_ip_address(request.host);
  if (address) {
    auto executor = co_await asio::this_coro::executor;
    auto task = asio::co_spawn(asio::make_strand(executor),
                               exchange(config_, time_limit_, *address, std::move(request)),
                               asio::use_awaitable);
    result = co_await std::move(task);
  }
  co_return result;
}

}  // namespace tessarix::computer_link
