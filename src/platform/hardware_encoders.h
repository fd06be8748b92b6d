// The graphics adapter's hardware H.264 encoders: the candidates the system lists, each set up
// one step at a time (every step may be refused), and the running transform that one of them
// becomes. Which candidate is taken, which refusals are tolerated and the texts of the failures
// are decided above this layer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::platform {

// The transform's events that the encode cycle waits for.
inline constexpr int kTransformNeedsInput = 601;
inline constexpr int kTransformHasOutput = 602;

// One activated hardware encoder transform, streaming BGRA in and H.264 out.
class HardwareTransform {
 public:
  virtual ~HardwareTransform() = default;
  // The next event's type without waiting; none when no event is waiting.
  virtual std::expected<std::optional<int>, std::string> poll_event() = 0;
  // One input sample; times in 100-nanosecond units.
  virtual std::expected<void, std::string> process_input(std::span<const std::uint8_t> frame,
                                                         std::int64_t sample_time,
                                                         std::int64_t duration) = 0;
  // The output of the last input: into a buffer of `buffer_size` bytes the caller offers, or
  // into the transform's own sample when `buffer_size` is 0. None when no sample came back.
  virtual std::expected<std::optional<std::vector<std::uint8_t>>, std::string> process_output(
      std::size_t buffer_size) = 0;
  virtual std::uint32_t output_buffer_size() const = 0;
  virtual bool provides_samples() const = 0;
};

// What a stream type of an encoder says, one attribute at a time.
enum class StreamAttribute : std::uint8_t {
  video,                 // the major type; value 1
  format,                // kStreamFormatH264 or kStreamFormatArgb32
  interlace,             // 2: progressive
  frame_size,            // width in the high 32 bits, height in the low
  frame_rate,            // numerator in the high 32 bits, denominator in the low
  pixel_aspect_ratio,    // the same packing
  average_bitrate,       // bits per second
  profile,               // 66: baseline
  max_keyframe_spacing,  // frames
  colour_primaries,      // 2: BT.709
  transfer_function,     // 5: BT.709
  yuv_matrix,            // 1: BT.709
  nominal_range,         // 2: 16 to 235
  default_stride,        // bytes per row
};
inline constexpr std::uint64_t kStreamFormatH264 = 1;
inline constexpr std::uint64_t kStreamFormatArgb32 = 2;

// A stream type being built for the candidate that made it.
class StreamType {
 public:
  virtual ~StreamType() = default;
  virtual std::expected<void, std::string> set(StreamAttribute attribute, std::uint64_t value) = 0;
  virtual std::expected<void, std::string> remove(StreamAttribute attribute) = 0;
};

// A transform switch, set on its attributes before the types.
enum class TransformSwitch : std::uint8_t { asynchronous_unlock, low_latency };

// One encoder the system listed, before it is set up. Its steps come in the order below; the
// transform that start_streaming gives outlives the candidate.
class EncoderCandidate {
 public:
  virtual ~EncoderCandidate() = default;
  virtual std::expected<void, std::string> activate() = 0;
  virtual std::expected<void, std::string> set_switch(TransformSwitch which) = 0;
  virtual std::expected<std::unique_ptr<StreamType>, std::string> new_stream_type() = 0;
  // `type` is one this candidate made.
  virtual std::expected<void, std::string> set_output_type(const StreamType& type) = 0;
  virtual std::expected<void, std::string> set_input_type(const StreamType& type) = 0;
  // Reads the output stream's buffer size and whether it makes its own samples, takes the event
  // source and begins the stream.
  virtual std::expected<std::unique_ptr<HardwareTransform>, std::string> start_streaming() = 0;
};

class HardwareEncoders {
 public:
  virtual ~HardwareEncoders() = default;
  // The asynchronous hardware encoders from BGRA-capable video to H.264, in the system's order
  // of preference; the reason when the system cannot list them.
  virtual std::expected<std::vector<std::unique_ptr<EncoderCandidate>>, std::string>
  h264_candidates() = 0;
  // A short name for logs: "none", "scripted".
  virtual std::string_view backend_name() const = 0;
};

// The computer's hardware H.264 encoders.
std::shared_ptr<HardwareEncoders> make_hardware_encoders();

}  // namespace tessarix::platform
