// The TLS server configuration of the secure listener, built from the transport identity. How the
// listener accepts, times out and serves connections is the server's business.
#pragma once

#include <array>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "transport_security/transport_identity.h"

namespace tessarix::transport_security {

// The application protocols the listener accepts over ALPN, in its order of preference: a client
// that offers both gets HTTP/2; one that wants a websocket offers "http/1.1" alone.
inline constexpr std::array<std::string_view, 2> kApplicationProtocols = {"h2", "http/1.1"};

// The secure listener abandons a TLS handshake that has not finished in this time.
inline constexpr std::chrono::seconds kTlsHandshakeTimeLimit{10};

// Our choice among the protocols a client offers (`offered` in ALPN wire form: each name preceded
// by its length byte): the first of kApplicationProtocols that the client lists. None when there
// is no overlap or the list is malformed; the handshake then fails with the no_application_protocol
// alert, as RFC 7301 asks. A client that sends no ALPN at all is not asked and is served HTTP/1.1.
std::optional<std::string_view> choose_application_protocol(std::span<const unsigned char> offered);

// A server context with the identity's certificate as its whole chain and its key, TLS 1.2 and
// 1.3 only, no client certificate requested, ALPN from kApplicationProtocols, and OpenSSL's
// default cipher suites and groups (from its default provider, which OpenSSL activates on first
// use unless the process configured others; those are left in place). The key's encoding is
// recognised from its DER structure. Fails with the text of the first error: bytes that do not
// parse whole, or a key that does not belong to the certificate.
// Parses and checks keys, so the server start runs it on the blocking pool, not an I/O thread.
std::expected<boost::asio::ssl::context, std::string> build_secure_tls_config(
    const TransportIdentity& identity);

}  // namespace tessarix::transport_security
