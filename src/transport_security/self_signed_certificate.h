// The key pair and self-signed certificate of a new transport identity. Storing them, and deciding
// when a new one may be made at all, is transport_identity's business.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "transport_security/secret_bytes.h"

namespace tessarix::transport_security {

// The names a new certificate carries, in this order, as DNS subject alternative names.
inline constexpr std::string_view kCertificateDnsNames[] = {"localhost", "tessarix.local"};
// Its one subject (and issuer) attribute. No peer reads it: devices know the desktop by the
// certificate's fingerprint.
inline constexpr std::string_view kCertificateCommonName = "Tessarix companion";
// Its validity, as RFC 5280 times; the span is chosen so that no clock, however wrong, puts "now"
// outside it.
inline constexpr char kCertificateNotBefore[] = "19750101000000Z";
inline constexpr char kCertificateNotAfter[] = "40960101000000Z";

struct IdentityMaterial {
  std::string certificate_der;
  SecretBytes private_key_der;  // PKCS#8 PrivateKeyInfo, unencrypted
};

// A fresh ECDSA P-256 key and a certificate for it, signed by itself with ECDSA-SHA-256: subject =
// issuer = one common name, a random positive 63-bit serial, the DNS names and validity above.
// Fails with OpenSSL's error text.
std::expected<IdentityMaterial, std::string> generate_identity_material();

}  // namespace tessarix::transport_security
