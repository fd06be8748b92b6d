// The file-system errors as failure codes; the rest of the host is the platform's.
#include "camera_installer/installer_host.h"

namespace tessarix::camera_installer {

FailureCode from_io_error(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return kFileNotFound;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return kAccessDenied;
  }
  if (error == std::errc::no_space_on_device) return kDiskFull;
  return kGeneralFailure;
}

}  // namespace tessarix::camera_installer
