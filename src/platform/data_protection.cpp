// The part of data protection that every backend shares; backends only protect and unprotect.
#include "platform/data_protection.h"

#include <utility>

namespace tessarix::platform {

std::string unprotect_or_plain(DataProtection& protection, std::string_view stored) {
  if (auto plain = protection.unprotect(stored)) return *std::move(plain);
  return std::string(stored);
}

}  // namespace tessarix::platform
