// The trust of every connection to a linked computer: a TLS client configuration that accepts
// exactly the certificate whose fingerprint was stored at pairing, and the HTTPS client over it.
// What the requests say is the pairing's and the link's business; streams of their own take the
// configuration through pinned_tls_context.h.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "computer_link/http_exchange.h"

struct ssl_ctx_st;

namespace tessarix::computer_link {

// A handshake with a peer whose certificate is not the pinned one fails with this text. It is
// also the reason of the OpenSSL error that the handshake fails with, so any stream over the
// configuration reports exactly this as its error's message.
inline constexpr std::string_view kFingerprintChanged = "Tessarix certificate fingerprint changed";

// A pinned request, connecting included, is given up after this long.
inline constexpr std::chrono::milliseconds kPinnedRequestTimeLimit{6000};

// The check that replaces certificate-authority trust: the peer's end-entity certificate is
// accepted when its fingerprint (transport_security's: SHA-256 of the DER, 64 lower-case hex
// digits) equals the pin byte for byte. Chain, names and dates are never looked at. The pin is
// kept as stored, so one written in upper case never matches. Immutable, so every handshake on
// any thread may use it at once.
class FingerprintVerifier {
 public:
  explicit FingerprintVerifier(std::string expected) : expected_(std::move(expected)) {}

  const std::string& expected() const { return expected_; }
  bool accepts(std::string_view certificate_der) const;

 private:
  std::string expected_;
};

// The OpenSSL client context of one pinned use: TLS 1.2 and 1.3 with the default provider's
// suites, groups and signature algorithms, no client certificate, the verifier in place of the
// usual chain verification. Handshake signatures are still checked by OpenSSL: the peer must hold
// the certificate's private key. Copies share the context; every connection made from it holds
// it (and the verifier inside it) for as long as the connection lives.
class PinnedTlsConfig {
 public:
  // For streams made elsewhere; never change its verification.
  ssl_ctx_st* native_handle() const { return context_.get(); }
  const FingerprintVerifier& verifier() const { return *verifier_; }

 private:
  friend std::expected<PinnedTlsConfig, std::string> pinned_tls_client_config(
      std::string_view fingerprint);
  PinnedTlsConfig(std::shared_ptr<ssl_ctx_st> context, const FingerprintVerifier* verifier)
      : context_(std::move(context)), verifier_(verifier) {}

  std::shared_ptr<ssl_ctx_st> context_;
  const FingerprintVerifier* verifier_;  // owned by the context
};

// Built for each use from the fingerprint stored at that moment; nothing is cached. Any text is
// taken as the pin (a malformed one simply never matches). Fails only with OpenSSL's error text.
std::expected<PinnedTlsConfig, std::string> pinned_tls_client_config(std::string_view fingerprint);

// One request per fresh connection over a pinned configuration. A redirect is answered as it is
// (its 3xx status and Location), never followed. Cheap to copy; copies share the configuration.
class PinnedHttpsClient {
 public:
  PinnedHttpsClient(PinnedTlsConfig config, std::chrono::milliseconds time_limit)
      : config_(std::move(config)), time_limit_(time_limit) {}

  // Runs on the calling coroutine's executor. Any HTTP status is an answer; only a request that
  // got none is an error. The awaitable starts only when awaited and reads the client then, so
  // the client must outlive the co_await.
  boost::asio::awaitable<std::expected<HttpAnswer, HttpRequestError>> send(
      HttpRequest request) const;

  const PinnedTlsConfig& config() const { return config_; }
  std::chrono::milliseconds time_limit() const { return time_limit_; }

 private:
  PinnedTlsConfig config_;
  std::chrono::milliseconds time_limit_;
};

// pinned_tls_client_config(fingerprint) with an HTTPS client on top. A time limit that is not
// positive is refused.
std::expected<PinnedHttpsClient, std::string> build_pinned_https_client(
    std::string_view fingerprint, std::chrono::milliseconds time_limit = kPinnedRequestTimeLimit);

}  // namespace tessarix::computer_link
