// AES-256-GCM data protection under a per-user key file: the key file's life (folder, exclusive
// creation, racing processes, wrong sizes), the cipher and the text form. OpenSSL handles are
// wrapped here, where they are used.
#include "platform/linux/key_file_data_protection.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "platform/linux/unique_fd.h"
#include "runtime/files.h"

namespace tessarix::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

constexpr std::string_view kNoKeyFolder =
    "no folder for the data protection key: neither XDG_DATA_HOME nor HOME is an absolute path";

using KeyBytes = std::span<unsigned char, kKeyBytes>;

struct FreeCipher {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using Cipher = std::unique_ptr<EVP_CIPHER, FreeCipher>;

struct FreeCipherContext {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, FreeCipherContext>;

ProtectError key_error(std::string message) {
  return {ProtectError::Kind::key_unavailable, std::move(message)};
}

ProtectError key_error(std::string_view what, const fs::path& path, int error_number) {
  return key_error(
      fmt::format("{} {}: {}", what, path.string(), std::generic_category().message(error_number)));
}

// Leaves nothing in this thread's OpenSSL error queue for the next, unrelated OpenSSL caller.
ProtectError cipher_error(std::string_view what) {
  ERR_clear_error();
  return {ProtectError::Kind::cipher_failed, std::string(what)};
}

unsigned char* bytes_of(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}
const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// ---- the text form ------------------------------------------------------------------------------

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
  }
  return values;
}();

std::string base64_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto group = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    text += kBase64Alphabet[(group >> 18) & 0x3F];
    text += kBase64Alphabet[(group >> 12) & 0x3F];
    text += kBase64Alphabet[(group >> 6) & 0x3F];
    text += kBase64Alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return text;
  const auto group = static_cast<unsigned char>(bytes[i]) << 16 |
                     (rest == 2 ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
  text += kBase64Alphabet[(group >> 18) & 0x3F];
  text += kBase64Alphabet[(group >> 12) & 0x3F];
  text += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
  text += '=';
  return text;
}

// Only the canonical form decodes (no white space, padding only at the end, unused bits zero), so
// that every change to a protected text is refused rather than some decoding to the same bytes.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  const std::string_view digits = text.substr(0, text.size() - padding);

  std::string bytes;
  bytes.reserve(digits.size() / 4 * 3 + 2);
  unsigned int pending = 0;
  int pending_bits = 0;
  for (const char digit : digits) {
    const int value = kBase64Values[static_cast<unsigned char>(digit)];
    if (value < 0) return std::nullopt;
    pending = (pending << 6 | static_cast<unsigned int>(value)) & 0x3FFF;
    pending_bits += 6;
    if (pending_bits < 8) continue;
    pending_bits -= 8;
    bytes += static_cast<char>(pending >> pending_bits & 0xFF);
  }
  const bool has_unused_bits_set = (pending & ((1U << pending_bits) - 1)) != 0;
  if (has_unused_bits_set) return std::nullopt;
  return bytes;
}

// ---- the cipher ---------------------------------------------------------------------------------

Cipher fetch_aes_256_gcm() {
  return Cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
}

// nonce || ciphertext || tag under `key`, with a fresh random nonce.
std::expected<std::string, ProtectError> seal(std::span<const unsigned char, kKeyBytes> key,
                                              std::string_view plain) {
  if (plain.size() > INT_MAX - kNonceBytes - kTagBytes) {
    return std::unexpected(cipher_error("the value is too long to protect"));
  }
  std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
  unsigned char* const nonce = bytes_of(sealed);
  unsigned char* const ciphertext = nonce + kNonceBytes;
  unsigned char* const tag = ciphertext + plain.size();
  if (RAND_bytes(nonce, kNonceBytes) != 1) {
    return std::unexpected(cipher_error("the random generator gave no nonce"));
  }

  const Cipher cipher = fetch_aes_256_gcm();
  const CipherContext context(EVP_CIPHER_CTX_new());
  if (!cipher || !context) return std::unexpected(cipher_error("AES-256-GCM is not available"));
  int written = 0;
  int final_written = 0;
  const bool sealed_ok =
      EVP_EncryptInit_ex2(context.get(), cipher.get(), key.data(), nonce, nullptr) == 1 &&
      EVP_EncryptUpdate(context.get(), ciphertext, &written, bytes_of(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), ciphertext + written, &final_written) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTagBytes, tag) == 1;
  if (!sealed_ok) return std::unexpected(cipher_error("AES-256-GCM encryption failed"));
  return sealed;
}

// The plain text of nonce || ciphertext || tag, or none when the tag does not check out.
std::optional<std::string> open_sealed(std::span<const unsigned char, kKeyBytes> key,
                                       std::string_view sealed) {
  if (sealed.size() < kNonceBytes + kTagBytes || sealed.size() > INT_MAX) return std::nullopt;
  const std::size_t plain_size = sealed.size() - kNonceBytes - kTagBytes;
  const unsigned char* const nonce = bytes_of(sealed);
  const unsigned char* const ciphertext = nonce + kNonceBytes;
  // The tag is copied out because OpenSSL takes it through a non-const pointer.
  std::array<unsigned char, kTagBytes> tag{};
  std::copy_n(ciphertext + plain_size, kTagBytes, tag.begin());

  const Cipher cipher = fetch_aes_256_gcm();
  const CipherContext context(EVP_CIPHER_CTX_new());
  if (!cipher || !context) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string plain(plain_size, '\0');
  int written = 0;
  int final_written = 0;
  const bool opened =
      EVP_DecryptInit_ex2(context.get(), cipher.get(), key.data(), nonce, nullptr) == 1 &&
      EVP_DecryptUpdate(context.get(), bytes_of(plain), &written, ciphertext,
                        static_cast<int>(plain_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + written, &final_written) == 1;
  if (opened) return plain;
  // Text that failed its tag is not ours to hand on, not even from freed memory.
  OPENSSL_cleanse(plain.data(), plain.size());
  ERR_clear_error();
  return std::nullopt;
}

// ---- the key file -------------------------------------------------------------------------------

bool write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool read_all(int fd, std::span<unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t got = ::read(fd, bytes.data(), bytes.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

// True when the key was read into `key`, false when there is no key file yet. A key file of any
// other size is an error and is left as it is: replacing it would lose every protected secret.
std::expected<bool, ProtectError> read_key_file(const fs::path& path, KeyBytes key) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    const int error_number = errno;
    if (error_number == ENOENT) return false;
    return std::unexpected(
        key_error("cannot open the data protection key file", path, error_number));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(key_error("cannot inspect the data protection key file", path, errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        key_error(fmt::format("the data protection key file {} is not a regular file; it is left "
                              "as it is",
                              path.string())));
  }
  if (info.st_size != static_cast<off_t>(kKeyBytes)) {
    return std::unexpected(key_error(fmt::format(
        "the data protection key file {} holds {} bytes instead of {}; it is left as it "
        "is so that the secrets protected with it are not lost",
        path.string(), info.st_size, kKeyBytes)));
  }
  if (!read_all(fd.get(), key)) {
    return std::unexpected(key_error("cannot read the data protection key file", path, errno));
  }
  return true;
}

// Makes the folder 0700 when missing (whatever the umask); its ancestors get the user's usual
// modes. An existing folder keeps its mode: the key file itself is 0600 whatever the folder allows.
std::expected<void, ProtectError> make_key_folder(const fs::path& folder) {
  if (auto made = runtime::make_private_folder(folder); !made) {
    return std::unexpected(
        key_error("cannot create the data protection key folder", folder, made.error().value()));
  }
  return {};
}

std::expected<std::string, ProtectError> random_hex(std::size_t byte_count) {
  std::string bytes(byte_count, '\0');
  if (RAND_bytes(bytes_of(bytes), static_cast<int>(byte_count)) != 1) {
    return std::unexpected(cipher_error("the random generator gave no bytes"));
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    hex += kHex[static_cast<unsigned char>(byte) >> 4];
    hex += kHex[static_cast<unsigned char>(byte) & 0xF];
  }
  return hex;
}

// "{key file name}.{16 lower-case hex digits}.tmp": the temporary files of create_key_file.
bool is_key_temporary_of(std::string_view name, std::string_view key_name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kSuffixDigits = 16;
  if (name.size() != key_name.size() + 1 + kSuffixDigits + kSuffix.size()) return false;
  if (!name.starts_with(key_name) || name[key_name.size()] != '.' || !name.ends_with(kSuffix)) {
    return false;
  }
  return std::ranges::all_of(name.substr(key_name.size() + 1, kSuffixDigits), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// What a key creation that was interrupted left beside the key: removed the first time the key
// is needed.
void remove_orphaned_key_temporaries(const fs::path& path) {
  const std::string key_name = path.filename().string();
  (void)runtime::remove_orphaned_temporaries(path.parent_path(), [&](std::string_view name) {
    return is_key_temporary_of(name, key_name);
  });
}

// Writes the key to a fresh temporary file beside `path` and links it to its name; answers the
// link's errno (0 when it was linked). The file is 0600 whatever the umask, and locked until it is
// linked so that a start-up clean-up of another process (remove_orphaned_key_temporaries) leaves
// it alone.
std::expected<int, ProtectError> link_new_key_file(const fs::path& path, KeyBytes key) {
  const auto suffix = random_hex(8);
  if (!suffix) return std::unexpected(suffix.error());
  const fs::path temporary = fs::path(path).concat("." + *suffix + ".tmp");

  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    return std::unexpected(
        key_error("cannot create the data protection key file", temporary, errno));
  }
  const bool written = ::fchmod(fd.get(), 0600) == 0 && ::flock(fd.get(), LOCK_EX) == 0 &&
                       write_all(fd.get(), key) && ::fsync(fd.get()) == 0;
  const int write_errno = errno;
  if (!written) {
    fd.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(
        key_error("cannot write the data protection key file", temporary, write_errno));
  }
  const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
  const int link_errno = errno;
  ::unlink(temporary.c_str());
  return linked ? 0 : link_errno;
}

// A fresh key is written whole to a private temporary file (O_EXCL, 0600 from the first moment) and
// then hard-linked to its name. link() never replaces an existing file, so of two processes that
// race the loser reads the winner's complete key, and a crash midway leaves no half-written key
// file that would later be refused.
std::expected<void, ProtectError> create_key_file(const fs::path& path, KeyBytes key) {
  const fs::path folder = path.parent_path();
  if (auto made = make_key_folder(folder); !made) return made;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected(cipher_error("the random generator gave no key"));
  }
  // A temporary file gone before its link was taken, in the instant between its creation and
  // its lock, by another process's clean-up; the key is written again under a new name.
  constexpr int kAttempts = 3;
  int link_errno = ENOENT;
  for (int attempt = 0; attempt < kAttempts && link_errno == ENOENT; ++attempt) {
    auto linked = link_new_key_file(path, key);
    if (!linked) return std::unexpected(linked.error());
    link_errno = *linked;
  }
  const bool linked = link_errno == 0;

  if (!linked && link_errno == EEXIST) {
    auto read = read_key_file(path, key);
    if (!read) return std::unexpected(read.error());
    if (!*read) {
      return std::unexpected(key_error(fmt::format(
          "the data protection key file {} vanished while it was being created", path.string())));
    }
    return {};
  }
  if (!linked) {
    return std::unexpected(
        key_error("cannot create the data protection key file", path, link_errno));
  }
  // The new name must reach the disk before any secret protected under it is written elsewhere.
  if (const UniqueFd folder_fd(
          ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      folder_fd) {
    ::fsync(folder_fd.get());
  }
  return {};
}

}  // namespace

// Wiped when the protection object goes, so the key does not linger in freed memory.
struct KeyFileDataProtection::Key {
  std::array<unsigned char, kKeyBytes> bytes{};

  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

KeyFileDataProtection::KeyFileDataProtection(std::filesystem::path key_path)
    : key_path_(std::move(key_path)) {}

KeyFileDataProtection::~KeyFileDataProtection() = default;

std::expected<const KeyFileDataProtection::Key*, ProtectError> KeyFileDataProtection::loaded_key(
    KeyUse use) {
  const std::lock_guard lock(key_mutex_);
  if (key_) return key_.get();
  if (key_path_.empty()) return std::unexpected(key_error(std::string(kNoKeyFolder)));

  remove_orphaned_key_temporaries(key_path_);
  auto key = std::make_unique<Key>();
  const auto read = read_key_file(key_path_, key->bytes);
  if (!read) return std::unexpected(read.error());
  if (!*read) {
    switch (use) {
      case KeyUse::read_existing:
        return std::unexpected(key_error(
            fmt::format("there is no data protection key file {} yet", key_path_.string())));
      case KeyUse::create_when_missing:
        if (auto created = create_key_file(key_path_, key->bytes); !created) {
          return std::unexpected(created.error());
        }
        break;
    }
  }
  key_ = std::move(key);
  return key_.get();
}

std::expected<std::string, ProtectError> KeyFileDataProtection::protect(std::string_view plain) {
  const auto key = loaded_key(KeyUse::create_when_missing);
  if (!key) return std::unexpected(key.error());
  const auto sealed = seal((*key)->bytes, plain);
  if (!sealed) return std::unexpected(sealed.error());
  return std::string(kKeyFileProtectedPrefix) + base64_encode(*sealed);
}

std::optional<std::string> KeyFileDataProtection::unprotect(std::string_view stored) {
  // The form is checked before the key is loaded, so plain values never touch the key file.
  if (!stored.starts_with(kKeyFileProtectedPrefix)) return std::nullopt;
  const auto sealed = base64_decode(stored.substr(kKeyFileProtectedPrefix.size()));
  if (!sealed || sealed->size() < kNonceBytes + kTagBytes) return std::nullopt;
  // No key file means nothing was ever protected for this user: nothing to create here.
  const auto key = loaded_key(KeyUse::read_existing);
  if (!key) return std::nullopt;
  return open_sealed((*key)->bytes, *sealed);
}

std::optional<std::filesystem::path> data_protection_key_path(const char* xdg_data_home,
                                                              const char* home) {
  auto data_home = runtime::xdg_base_folder(xdg_data_home, home, ".local/share");
  if (!data_home) return std::nullopt;
  return *data_home / "tessarix" / "data-protection.key";
}

}  // namespace tessarix::platform
