// Owning handles for the OpenSSL objects this library touches, and the one way an OpenSSL failure
// becomes an error text. Every raw handle is wrapped here, at the edge, right where it is made.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tessarix::transport_security {

template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

using UniqueAsn1Time = std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME_free>>;
using UniqueBio = std::unique_ptr<BIO, OpenSslFree<BIO_free_all>>;
using UniqueEncoderContext = std::unique_ptr<OSSL_ENCODER_CTX, OpenSslFree<OSSL_ENCODER_CTX_free>>;
using UniqueGeneralNames = std::unique_ptr<GENERAL_NAMES, OpenSslFree<GENERAL_NAMES_free>>;
using UniqueKey = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using UniqueKeyContext = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX_free>>;
using UniqueSsl = std::unique_ptr<SSL, OpenSslFree<SSL_free>>;
using UniqueSslContext = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX_free>>;
using UniqueX509 = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using UniqueX509Extension = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION_free>>;

// `action` followed by ": " and the reason of the earliest error queued on this thread (the root
// cause; later entries only repeat it further up the call chain), or `action` alone when OpenSSL
// queued none. Empties the thread's queue, so the next failure starts from a clean slate.
std::string openssl_error_text(std::string_view action);
// The same text as the error of a result.
std::unexpected<std::string> openssl_failure(std::string_view action);

// The DER of a certificate exactly as i2d_X509 writes it.
std::string certificate_to_der(const X509& certificate);

}  // namespace tessarix::transport_security
