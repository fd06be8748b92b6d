// Turning OpenSSL's per-thread error queue into the error texts that this library returns.
#include "transport_security/openssl_handles.h"

#include <fmt/core.h>
#include <openssl/err.h>

namespace tessarix::transport_security {

std::string openssl_error_text(std::string_view action) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(action);
  if (const char* reason = ERR_reason_error_string(code)) {
    return fmt::format("{}: {}", action, reason);
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return fmt::format("{}: {}", action, text);
}

std::unexpected<std::string> openssl_failure(std::string_view action) {
  return std::unexpected(openssl_error_text(action));
}

std::string certificate_to_der(const X509& certificate) {
  const int length = i2d_X509(&certificate, nullptr);
  if (length <= 0) return {};
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* cursor = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(&certificate, &cursor);
  return der;
}

}  // namespace tessarix::transport_security
