// Desktop duplication: the graphics adapters and their outputs as the system enumerates them, a
// device made on one adapter, and the duplication of one of its outputs, which hands over only
// the frames the system has composed for it. Which output shows a monitor, the size rules,
// recovery and every text are decided above this layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarix::platform {

// What one acquisition gave.
struct Acquisition {
  enum class Kind : std::uint8_t { frame, timeout, lost };
  Kind kind = Kind::timeout;
  std::uint64_t accumulated = 0;  // frames the system composed since the last acquisition
  std::string error;              // why access was lost, or why a taken frame could not be read
  bool failed = false;            // a frame was taken but could not be read: the capture fails
};

// Why a step of opening a duplication did not give what it makes.
struct DuplicationFailure {
  enum class Kind : std::uint8_t {
    refused,         // the system refused; `reason` says why
    no_device,       // the device was made without a device object
    no_context,      // the device was made without its immediate context
    not_duplicable,  // the output offers no duplication; `reason` says why
    no_staging,      // the read-back texture was made without a texture object
  };
  Kind kind = Kind::refused;
  std::string reason;
};

// The mode a duplication runs in, its refresh rate as the system gives it.
struct DuplicationMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_numerator = 0;
  std::uint32_t refresh_denominator = 0;
};

// One output duplicated on a device of its adapter.
class DesktopDuplication {
 public:
  virtual ~DesktopDuplication() = default;
  virtual DuplicationMode mode() const = 0;
  // Makes the texture of `width` x `height` that frames are copied into and read back from.
  virtual std::expected<void, DuplicationFailure> create_staging(std::uint32_t width,
                                                                 std::uint32_t height) = 0;
  // Waits up to `limit` for a frame and copies it (height rows of width x 4 bytes, BGRA) into
  // `bgra`; needs the staging texture.
  virtual Acquisition acquire(std::chrono::milliseconds limit, std::span<std::uint8_t> bgra) = 0;
};

// A device made on one adapter, which duplicates that adapter's outputs.
class DuplicationDevice {
 public:
  virtual ~DuplicationDevice() = default;
  virtual std::expected<std::unique_ptr<DesktopDuplication>, DuplicationFailure> duplicate(
      std::uint32_t output) = 0;
};

// One enumeration of the adapters and their outputs, by index in the system's order.
class GraphicsOutputs {
 public:
  virtual ~GraphicsOutputs() = default;
  // False past the last adapter.
  virtual bool has_adapter(std::uint32_t adapter) = 0;
  // The device name of the output; none past the adapter's last output; the reason when the
  // output's description cannot be read.
  virtual std::expected<std::optional<std::string>, std::string> output_name(
      std::uint32_t adapter, std::uint32_t output) = 0;
  virtual std::expected<std::unique_ptr<DuplicationDevice>, DuplicationFailure> open_device(
      std::uint32_t adapter) = 0;
};

class DesktopDuplicator {
 public:
  virtual ~DesktopDuplicator() = default;
  // A fresh enumeration (the outputs of now, after any topology change); the reason when the
  // system cannot enumerate.
  virtual std::expected<std::unique_ptr<GraphicsOutputs>, std::string> enumerate() = 0;
  // A short name for logs: "xrandr", "scripted".
  virtual std::string_view backend_name() const = 0;
};

// The computer's adapters and outputs.
std::shared_ptr<DesktopDuplicator> make_desktop_duplicator();

}  // namespace tessarix::platform
