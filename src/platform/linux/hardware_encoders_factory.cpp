// The hardware H.264 encoders on Linux: none. VA-API would list a render node's encoders, but
// this build carries no VA-API encoder (nor BGRA conversion for one), so the list is empty and
// every stream takes the software encoder.
#include "platform/hardware_encoders.h"

namespace tessarix::platform {
namespace {

class NoHardwareEncoders final : public HardwareEncoders {
 public:
  std::expected<std::vector<std::unique_ptr<EncoderCandidate>>, std::string> h264_candidates()
      override {
    return std::vector<std::unique_ptr<EncoderCandidate>>{};
  }
  std::string_view backend_name() const override { return "none"; }
};

}  // namespace

std::shared_ptr<HardwareEncoders> make_hardware_encoders() {
  return std::make_shared<NoHardwareEncoders>();
}

}  // namespace tessarix::platform
