// The Linux choice of data protection: the per-user key file under the XDG data folder.
#include <cstdlib>
#include <memory>

#include "platform/data_protection.h"
#include "platform/linux/key_file_data_protection.h"

namespace tessarix::platform {

std::shared_ptr<DataProtection> make_data_protection() {
  // Without a data folder the object still stands: every protect then fails with the reason, and
  // stored values read as plain text, which is all a caller can do without a key anyway.
  auto key_path = data_protection_key_path(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  return std::make_shared<KeyFileDataProtection>(key_path.value_or(std::filesystem::path()));
}

}  // namespace tessarix::platform
