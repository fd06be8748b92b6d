// The virtual camera that is looked up again at each start of the phone camera; which camera the
// computer offers is the platform's factory's choice.
#include "platform/virtual_camera.h"

#include <mutex>
#include <utility>

namespace tessarix::platform {
namespace {

class CameraMadeAtEachStart final : public VirtualCamera {
 public:
  explicit CameraMadeAtEachStart(std::function<std::shared_ptr<VirtualCamera>()> make)
      : make_(std::move(make)) {}

  bool send_frame(std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> bgra) override {
    std::lock_guard lock(mutex_);
    if (!current_) current_ = make_();
    return current_ && current_->send_frame(width, height, bgra);
  }

  void delete_camera() override {
    std::lock_guard lock(mutex_);
    if (current_) current_->delete_camera();
    current_.reset();
  }

  // Every backend's name is a literal, so the text outlives the camera that gave it.
  std::string_view backend_name() const override {
    std::lock_guard lock(mutex_);
    return current_ ? current_->backend_name() : "none before the next start";
  }

 private:
  const std::function<std::shared_ptr<VirtualCamera>()> make_;
  mutable std::mutex mutex_;
  std::shared_ptr<VirtualCamera> current_;
};

}  // namespace

std::shared_ptr<VirtualCamera> virtual_camera_made_at_each_start(
    std::function<std::shared_ptr<VirtualCamera>()> make) {
  return std::make_shared<CameraMadeAtEachStart>(std::move(make));
}

}  // namespace tessarix::platform
