// The desktop's long-lived TLS identity: its files in the configuration folder, the locked
// load-or-create of them, and the fingerprint by which devices know the desktop. The TLS server
// configuration built from it lives in secure_tls_config.h.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport_security/secret_bytes.h"

namespace tessarix::transport_security {

inline constexpr std::string_view kCertificateFileName = "transport-identity.der";
inline constexpr std::string_view kPrivateKeyFileName = "transport-identity-key.der";
// Empty; it only carries the operating-system lock. Created when missing, never written or removed.
inline constexpr std::string_view kLockFileName = "transport-identity.lock";

// The answer for every on-disk state other than "both files absent" and "both present and not
// empty": the program never replaces an identity that devices may have pinned.
inline constexpr std::string_view kIdentityIncompleteOrCorrupt =
    "transport identity is incomplete or corrupt; refusing to rotate it silently";

inline constexpr std::size_t kFingerprintLength = 64;
// The part of the fingerprint that the user compares when linking two computers.
inline constexpr std::size_t kSecurityCodeLength = 12;

// Immutable once built; the companion state shares it as std::shared_ptr<const TransportIdentity>.
// Holds the private key, so it has no operator<< and no fmt formatter; print the fingerprint.
class TransportIdentity {
 public:
  // The fingerprint is computed here, so it always belongs to the certificate beside it. The bytes
  // are taken as they are: whether they parse is found out by build_secure_tls_config.
  TransportIdentity(std::string certificate_der, SecretBytes private_key_der);

  // The X.509 certificate, DER, exactly as stored.
  const std::string& certificate_der() const { return certificate_der_; }
  // Its private key, PKCS#8 DER as written by this program.
  const SecretBytes& private_key_der() const { return private_key_der_; }
  // certificate_fingerprint(certificate_der()).
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  std::string certificate_der_;
  SecretBytes private_key_der_;
  std::string fingerprint_;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits, high digit first, no separators.
std::string certificate_fingerprint(std::string_view certificate_der);

// The security code shown for pairing computers: the first 12 characters of the fingerprint (all of
// them when it is shorter), upper-cased.
std::string security_code_of(std::string_view fingerprint);

// Writes the certificate and then the key, each through runtime::write_file_atomically (mode 0600).
// The first failure stops, with the operating system's error text; the key is not written when
// the certificate failed, and a certificate already written stays.
std::expected<void, std::string> write_transport_identity(
    const std::filesystem::path& certificate_file, const std::filesystem::path& private_key_file,
    std::string_view certificate_der, std::string_view private_key_der);

// Loads the identity from `config_dir`, creating the folder and, when neither identity file
// exists, a new identity (self_signed_certificate.h). The whole check-then-create runs under an
// exclusive flock on the lock file, so concurrent loads in this and other processes wait for each
// other and agree on one identity; this call may therefore block and belongs off the I/O threads.
// Errors: runtime::kConfigDirUnavailable without a folder; kIdentityIncompleteOrCorrupt when one
// file is missing, either is empty or either cannot be read for a reason other than "not found"
// (nothing is then written); otherwise the operating system's or the generator's error text.
std::expected<std::shared_ptr<const TransportIdentity>, std::string> load_transport_identity(
    const std::optional<std::filesystem::path>& config_dir);

}  // namespace tessarix::transport_security
