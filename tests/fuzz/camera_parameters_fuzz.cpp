// The reading of sequence parameter sets on any bytes: as a whole unit, and each byte string as
// one set. What is read is a frame of whole macroblocks with its shown part inside it, and a unit
// that passes the camera's check announces nothing larger than the check's side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "camera/h264_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarix::camera;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)announces_pictures_within(bytes, 4096);
  if (const auto read = read_sequence_parameters(bytes)) {
    if (read->coded_width == 0 || read->coded_width % 16 != 0) std::abort();
    if (read->coded_height == 0 || read->coded_height % 16 != 0) std::abort();
    if (read->width == 0 || read->width > read->coded_width) std::abort();
    if (read->height == 0 || read->height > read->coded_height) std::abort();
    // The same set behind a start code is the unit's only set: the check agrees with the sizes.
    std::uint8_t unit[4096 + 4] = {0, 0, 0, 1};
    if (size <= 4096) {
      for (std::size_t k = 0; k < size; ++k) unit[4 + k] = data[k];
      const bool within = announces_pictures_within(std::span(unit, size + 4), 4096);
      const bool fits = read->coded_width <= 4096 && read->coded_height <= 4096 &&
                        read->width % 2 == 0 && read->height % 2 == 0 && read->width >= 2 &&
                        read->height >= 2;
      // A start code inside the set's bytes cuts it short in the unit: only a pass is certain
      // to agree.
      if (within && !fits) std::abort();
    }
  }
  return 0;
}
