// Generation of the transport identity's key pair and certificate with OpenSSL 3's EVP and X509
// APIs. Nothing here touches the disk.
#include "transport_security/self_signed_certificate.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "runtime/random.h"
#include "transport_security/openssl_handles.h"

namespace tessarix::transport_security {
namespace {

constexpr char kKeyType[] = "EC";
constexpr char kCurve[] = "P-256";

std::expected<UniqueKey, std::string> generate_key() {
  UniqueKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, kKeyType, nullptr));
  if (!context) return openssl_failure("cannot set up ECDSA key generation");
  if (EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_group_name(context.get(), kCurve) <= 0) {
    return openssl_failure("cannot set up ECDSA key generation");
  }
  EVP_PKEY* raw_key = nullptr;
  if (EVP_PKEY_generate(context.get(), &raw_key) <= 0) {
    return openssl_failure("cannot generate the ECDSA key");
  }
  return UniqueKey(raw_key);
}

// Random, positive and non-zero, as RFC 5280 asks of a serial number; 63 bits keep it well clear
// of the 20-octet limit.
std::expected<void, std::string> set_random_serial(X509& certificate) {
  std::array<std::uint8_t, 8> bytes{};
  if (auto filled = runtime::fill_random(bytes); !filled) return std::unexpected(filled.error());
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), bytes.size());
  const auto serial = static_cast<std::int64_t>((value >> 1) | 1);
  if (ASN1_INTEGER_set_int64(X509_get_serialNumber(&certificate), serial) != 1) {
    return openssl_failure("cannot set the certificate serial number");
  }
  return {};
}

std::expected<void, std::string> set_validity(X509& certificate) {
  UniqueAsn1Time not_before(ASN1_TIME_new());
  UniqueAsn1Time not_after(ASN1_TIME_new());
  if (!not_before || !not_after ||
      ASN1_TIME_set_string_X509(not_before.get(), kCertificateNotBefore) != 1 ||
      ASN1_TIME_set_string_X509(not_after.get(), kCertificateNotAfter) != 1 ||
      X509_set1_notBefore(&certificate, not_before.get()) != 1 ||
      X509_set1_notAfter(&certificate, not_after.get()) != 1) {
    return openssl_failure("cannot set the certificate validity");
  }
  return {};
}

std::expected<void, std::string> set_names(X509& certificate) {
  X509_NAME* name = X509_get_subject_name(&certificate);
  const auto* common_name = reinterpret_cast<const unsigned char*>(kCertificateCommonName.data());
  if (X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, common_name,
                                 static_cast<int>(kCertificateCommonName.size()), -1, 0) != 1 ||
      X509_set_issuer_name(&certificate, name) != 1) {
    return openssl_failure("cannot set the certificate names");
  }

  UniqueGeneralNames alternative_names(GENERAL_NAMES_new());
  if (!alternative_names) return openssl_failure("cannot set the certificate names");
  for (const std::string_view dns_name : kCertificateDnsNames) {
    GENERAL_NAME* entry = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (entry == nullptr || text == nullptr ||
        ASN1_STRING_set(text, dns_name.data(), static_cast<int>(dns_name.size())) != 1) {
      GENERAL_NAME_free(entry);
      ASN1_IA5STRING_free(text);
      return openssl_failure("cannot set the certificate names");
    }
    GENERAL_NAME_set0_value(entry, GEN_DNS, text);
    if (sk_GENERAL_NAME_push(alternative_names.get(), entry) <= 0) {
      GENERAL_NAME_free(entry);
      return openssl_failure("cannot set the certificate names");
    }
  }
  // Not critical: the subject is not empty (RFC 5280, 4.2.1.6).
  if (X509_add1_ext_i2d(&certificate, NID_subject_alt_name, alternative_names.get(), 0,
                        X509V3_ADD_DEFAULT) != 1) {
    return openssl_failure("cannot set the certificate names");
  }
  return {};
}

std::expected<SecretBytes, std::string> private_key_to_pkcs8_der(const EVP_PKEY& key) {
  UniqueEncoderContext encoder(
      OSSL_ENCODER_CTX_new_for_pkey(&key, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr));
  if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0) {
    return openssl_failure("cannot encode the private key");
  }
  unsigned char* data = nullptr;
  std::size_t length = 0;
  if (OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1) {
    return openssl_failure("cannot encode the private key");
  }
  SecretBytes der(std::span<const unsigned char>(data, length));
  OPENSSL_clear_free(data, length);
  return der;
}

}  // namespace

std::expected<IdentityMaterial, std::string> generate_identity_material() {
  // Whatever an earlier, unrelated failure left on this thread's queue is not our reason.
  ERR_clear_error();

  auto key = generate_key();
  if (!key) return std::unexpected(key.error());

  UniqueX509 certificate(X509_new());
  if (!certificate) return openssl_failure("cannot create the certificate");
  if (X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
    return openssl_failure("cannot set the certificate version");
  }
  if (auto done = set_random_serial(*certificate); !done) return std::unexpected(done.error());
  if (auto done = set_validity(*certificate); !done) return std::unexpected(done.error());
  if (auto done = set_names(*certificate); !done) return std::unexpected(done.error());
  if (X509_set_pubkey(certificate.get(), key->get()) != 1) {
    return openssl_failure("cannot set the certificate key");
  }
  if (X509_sign(certificate.get(), key->get(), EVP_sha256()) <= 0) {
    return openssl_failure("cannot sign the certificate");
  }

  std::string certificate_der = certificate_to_der(*certificate);
  if (certificate_der.empty()) return openssl_failure("cannot encode the certificate");
  auto private_key_der = private_key_to_pkcs8_der(**key);
  if (!private_key_der) return std::unexpected(private_key_der.error());
  return IdentityMaterial{std::move(certificate_der), std::move(*private_key_der)};
}

}  // namespace tessarix::transport_security
