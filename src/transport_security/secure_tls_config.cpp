// Building the secure listener's OpenSSL server context from the transport identity, and its ALPN
// selection.
#include "transport_security/secure_tls_config.h"

#include <openssl/err.h>

#include "transport_security/openssl_handles.h"

namespace tessarix::transport_security {
namespace {

bool is_well_formed_offer(std::span<const unsigned char> offered) {
  if (offered.empty()) return false;
  while (!offered.empty()) {
    const std::size_t length = offered.front();
    // A name of length 0, or one running past the end, makes the whole list unreadable.
    if (length == 0 || length >= offered.size()) return false;
    offered = offered.subspan(1 + length);
  }
  return true;
}

// Walks an offer that is_well_formed_offer has accepted.
bool client_offers(std::span<const unsigned char> offered, std::string_view protocol) {
  while (!offered.empty()) {
    const std::size_t length = offered.front();
    const std::string_view name(reinterpret_cast<const char*>(offered.data() + 1), length);
    if (name == protocol) return true;
    offered = offered.subspan(1 + length);
  }
  return false;
}

int select_application_protocol(SSL* /*ssl*/, const unsigned char** out, unsigned char* out_length,
                                const unsigned char* in, unsigned int in_length, void* /*arg*/) {
  const auto chosen = choose_application_protocol(std::span(in, in_length));
  if (!chosen) return SSL_TLSEXT_ERR_ALERT_FATAL;
  // Points into kApplicationProtocols, which outlives every connection.
  *out = reinterpret_cast<const unsigned char*>(chosen->data());
  *out_length = static_cast<unsigned char>(chosen->size());
  return SSL_TLSEXT_ERR_OK;
}

std::expected<UniqueX509, std::string> parse_certificate(std::string_view der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = cursor + der.size();
  UniqueX509 certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!certificate) return openssl_failure("the stored certificate is not a DER X.509 certificate");
  if (cursor != end) {
    return std::unexpected("the stored certificate has trailing bytes after its DER structure");
  }
  // OpenSSL sends its own encoding of the parsed certificate; a stored form that differs from it
  // would put a fingerprint into discovery that no client ever sees.
  if (certificate_to_der(*certificate) != der) {
    return std::unexpected("the stored certificate is not in canonical DER form");
  }
  return certificate;
}

std::expected<UniqueKey, std::string> parse_private_key(std::span<const unsigned char> der) {
  const unsigned char* cursor = der.data();
  // Recognises PKCS#8 (what this program writes) as well as the traditional SEC1 and PKCS#1
  // structures from the DER itself.
  UniqueKey key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())));
  if (!key) return openssl_failure("the stored private key is not in a recognised DER encoding");
  if (cursor != der.data() + der.size()) {
    return std::unexpected("the stored private key has trailing bytes after its DER structure");
  }
  return key;
}

}  // namespace

std::optional<std::string_view> choose_application_protocol(
    std::span<const unsigned char> offered) {
  if (!is_well_formed_offer(offered)) return std::nullopt;
  for (const std::string_view protocol : kApplicationProtocols) {
    if (client_offers(offered, protocol)) return protocol;
  }
  return std::nullopt;
}

std::expected<boost::asio::ssl::context, std::string> build_secure_tls_config(
    const TransportIdentity& identity) {
  ERR_clear_error();

  UniqueSslContext context(SSL_CTX_new(TLS_server_method()));
  if (!context) return openssl_failure("cannot create the TLS server context");
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return openssl_failure("cannot limit the TLS protocol versions");
  }
  // A renegotiation would be a second handshake outside the listener's handshake time limit.
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);

  auto certificate = parse_certificate(identity.certificate_der());
  if (!certificate) return std::unexpected(certificate.error());
  auto key = parse_private_key(identity.private_key_der().bytes());
  if (!key) return std::unexpected(key.error());

  if (SSL_CTX_use_certificate(context.get(), certificate->get()) != 1) {
    return openssl_failure("the TLS library rejected the certificate");
  }
  if (SSL_CTX_use_PrivateKey(context.get(), key->get()) != 1 ||
      SSL_CTX_check_private_key(context.get()) != 1) {
    return openssl_failure("the TLS library rejected the private key");
  }
  SSL_CTX_set_alpn_select_cb(context.get(), select_application_protocol, nullptr);

  // Asio takes the context over; its constructor only throws for a null handle.
  return boost::asio::ssl::context(context.release());
}

}  // namespace tessarix::transport_security
