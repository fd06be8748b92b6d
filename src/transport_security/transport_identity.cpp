// Loading, creating and storing the transport identity files under their exclusive lock.
// POSIX open and flock are used directly so that every failure keeps the operating system's errno.
#include "transport_security/transport_identity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "runtime/fatal.h"
#include "runtime/files.h"
#include "runtime/random.h"
#include "transport_security/self_signed_certificate.h"

namespace tessarix::transport_security {
namespace {

namespace fs = std::filesystem;

// The lock file carries no data, but there is no reason for anyone else to open it either.
constexpr mode_t kLockFileMode = 0600;

std::string last_error_text() {
  return std::error_code(errno, std::system_category()).message();
}

// Holds an exclusive flock on the lock file until destroyed; closing the descriptor releases it.
// flock rather than fcntl locks: flock belongs to the open file description, so two threads of
// this process exclude each other as two processes do, whereas fcntl locks are per process and
// would let every thread of the companion through at once.
class ExclusiveFileLock {
 public:
  static std::expected<ExclusiveFileLock, std::string> acquire(const fs::path& lock_file) {
    int fd = -1;
    do {
      fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error_text());
    ExclusiveFileLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(last_error_text());
    }
    return lock;
  }

  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(ExclusiveFileLock&&) = delete;
  ~ExclusiveFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit ExclusiveFileLock(int fd) : fd_(fd) {}

  int fd_;
};

template <typename T>
bool is_not_found(const std::expected<T, std::error_code>& read) {
  return !read && read.error() == std::errc::no_such_file_or_directory;
}

std::expected<SecretBytes, std::error_code> read_secret_file(const fs::path& file) {
  auto contents = runtime::read_whole_file(file);
  if (!contents) return std::unexpected(contents.error());
  return SecretBytes::adopt(std::move(*contents));
}

std::expected<std::shared_ptr<const TransportIdentity>, std::string> create_identity(
    const fs::path& certificate_file, const fs::path& private_key_file) {
  auto material = generate_identity_material();
  if (!material) return std::unexpected(material.error());
  if (auto written =
          write_transport_identity(certificate_file, private_key_file, material->certificate_der,
                                   material->private_key_der.view());
      !written) {
    return std::unexpected(written.error());
  }
  return std::make_shared<const TransportIdentity>(std::move(material->certificate_der),
                                                   std::move(material->private_key_der));
}

}  // namespace

TransportIdentity::TransportIdentity(std::string certificate_der, SecretBytes private_key_der)
    : certificate_der_(std::move(certificate_der)),
      private_key_der_(std::move(private_key_der)),
      fingerprint_(certificate_fingerprint(certificate_der_)) {}

std::string certificate_fingerprint(std::string_view certificate_der) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  // SHA-256 from the default provider cannot fail short of a broken OpenSSL installation, and
  // every caller needs the text to go on.
  if (EVP_Digest(certificate_der.data(), certificate_der.size(), digest.data(), &digest_length,
                 EVP_sha256(), nullptr) != 1) {
    runtime::stop_program("SHA-256 is unavailable");
  }
  return runtime::to_lower_hex(std::span(digest.data(), digest_length));
}

std::string security_code_of(std::string_view fingerprint) {
  std::string code(fingerprint.substr(0, kSecurityCodeLength));
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return code;
}

std::expected<void, std::string> write_transport_identity(const fs::path& certificate_file,
                                                          const fs::path& private_key_file,
                                                          std::string_view certificate_der,
                                                          std::string_view private_key_der) {
  if (auto written = runtime::write_file_atomically(certificate_file, certificate_der); !written) {
    return std::unexpected(written.error().message());
  }
  if (auto written = runtime::write_file_atomically(private_key_file, private_key_der); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

std::expected<std::shared_ptr<const TransportIdentity>, std::string> load_transport_identity(
    const std::optional<fs::path>& config_dir) {
  if (!config_dir) return std::unexpected(std::string(runtime::kConfigDirUnavailable));
  const fs::path& folder = *config_dir;
  if (auto made = runtime::make_private_folder(folder); !made) {
    return std::unexpected(made.error().message());
  }

  auto lock = ExclusiveFileLock::acquire(folder / kLockFileName);
  if (!lock) return std::unexpected(lock.error());

  const fs::path certificate_file = folder / kCertificateFileName;
  const fs::path private_key_file = folder / kPrivateKeyFileName;
  auto certificate = runtime::read_whole_file(certificate_file);
  auto private_key = read_secret_file(private_key_file);

  // The bytes are not parsed here: a damaged but non-empty pair is found out when the TLS
  // configuration is built, and the fingerprint of whatever is stored stays what it was.
  if (certificate && private_key && !certificate->empty() && !private_key->empty()) {
    return std::make_shared<const TransportIdentity>(std::move(*certificate),
                                                     std::move(*private_key));
  }
  if (is_not_found(certificate) && is_not_found(private_key)) {
    return create_identity(certificate_file, private_key_file);
  }
  return std::unexpected(std::string(kIdentityIncompleteOrCorrupt));
}

}  // namespace tessarix::transport_security
