// The two bulk endpoints of an opened Android accessory, as the cable's frame reader and writer
// see them. The USB bus facility's opened device provides it; tests give a scripted pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tessarix::cable {

// How one bulk transfer ended, in the USB library's terms that the frame code branches on.
enum class BulkStatus : std::uint8_t {
  completed,    // the transfer finished (possibly with fewer bytes than asked)
  timed_out,    // the time-out passed; `bytes` may still be non-zero
  interrupted,  // the transfer was interrupted; `bytes` may still be non-zero
  no_device,    // the device is gone
  failed,       // any other failure
};

struct BulkResult {
  BulkStatus status = BulkStatus::completed;
  std::size_t bytes = 0;
  std::string error;  // the USB library's text for a status other than completed
};

class BulkPipe {
 public:
  virtual ~BulkPipe() = default;
  // One bulk IN transfer into `buffer`; `timeout` is at least 1 ms (the library reads 0 as none).
  virtual BulkResult read_in(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                             std::chrono::milliseconds timeout) = 0;
  // One bulk OUT transfer of `bytes`; `timeout` is at least 1 ms.
  virtual BulkResult write_out(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                               std::chrono::milliseconds timeout) = 0;
};

}  // namespace tessarix::cable
