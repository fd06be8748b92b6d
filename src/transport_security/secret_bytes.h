// Bytes that must not outlive their use in readable form: private and session keys. Wiped on
// destruction; deliberately without operator<< or a fmt formatter, so no log line can show them.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::transport_security {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const unsigned char> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  // Takes the bytes out of `source` and wipes it, so the text read from a file does not linger in
  // freed memory. A vector rather than a string holds them: moving a vector always moves its
  // buffer, while a short string would leave a copy in the moved-from object.
  static SecretBytes adopt(std::string&& source) {
    SecretBytes secret(
        std::span(reinterpret_cast<const unsigned char*>(source.data()), source.size()));
    OPENSSL_cleanse(source.data(), source.size());
    source.clear();
    return secret;
  }

  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes& other) {
    if (this == &other) return *this;
    wipe();
    bytes_ = other.bytes_;
    return *this;
  }
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this == &other) return *this;
    wipe();
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  ~SecretBytes() { wipe(); }

  std::span<const unsigned char> bytes() const { return bytes_; }
  // The same bytes for the file and text APIs; never for printing.
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  void wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }

  std::vector<unsigned char> bytes_;
};

}  // namespace tessarix::transport_security
