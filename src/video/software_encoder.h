// The second screen's software H.264 encoder: BGRA screen frames become I420, and OpenH264 turns
// them into Annex B access units. When to force an intra frame and how a unit is framed for the
// device are the streamer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessarix::video {

// Planar 4:2:0 picture with tight strides: Y is width × height bytes, U and V are
// (width ÷ 2) × (height ÷ 2) bytes each. Width and height are even.
struct I420Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> y;
  std::vector<std::uint8_t> u;
  std::vector<std::uint8_t> v;
};

// BT.601 limited range with integer coefficients: Y within 16..235, U and V within 16..239.
// `bgra` is width × height × 4 bytes, top-down rows, B at byte 0 and the fourth byte ignored;
// width and height are even and non-zero (the streamer guarantees both). The planes of `out` are
// reused, so a stream of frames of one size allocates only for the first.
void bgra_to_i420(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                  I420Frame& out);

// The same with the vector width fixed: 16 bytes (the registers every x86-64 has; any other value
// counts as 16) or 32 (AVX2's steps, which use its instructions; on a processor without AVX2, 32
// counts as 16). bgra_to_i420 takes the widest the processor has; the tests run both widths, so
// that the version a machine without AVX2 runs is checked too.
void bgra_to_i420_in_steps_of(std::size_t step_bytes, std::span<const std::uint8_t> bgra,
                              std::uint32_t width, std::uint32_t height, I420Frame& out);

// The library's frame types that start a picture without reference to earlier ones.
inline constexpr int kFrameTypeIdr = 1;
inline constexpr int kFrameTypeIntra = 2;

// The largest picture the encoder takes, in either orientation.
inline constexpr std::uint32_t kMaxLongerSide = 3840;
inline constexpr std::uint32_t kMaxShorterSide = 2160;

struct EncodedUnit {
  // Every NAL unit of the picture with its start code, in the library's order; empty when the
  // library skipped the frame.
  std::vector<std::uint8_t> bytes;
  int frame_type = 0;  // the library's frame type
  bool keyframe = false;
};

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// One per stream, used on the streamer thread only. The encoder is configured by the first frame
// and again whenever the frame size changes.
class SoftwareEncoder {
 public:
  // Creates the library's encoder without configuring it.
  static std::expected<SoftwareEncoder, std::string> create(std::uint32_t bitrate,
                                                            float max_frame_rate);

  SoftwareEncoder(SoftwareEncoder&&) noexcept;
  SoftwareEncoder& operator=(SoftwareEncoder&&) noexcept;
  SoftwareEncoder(const SoftwareEncoder&) = delete;
  SoftwareEncoder& operator=(const SoftwareEncoder&) = delete;
  ~SoftwareEncoder();

  // The next encoded frame is an IDR frame.
  void force_intra_frame();

  // Encodes one picture into `out` (its buffer is reused). A picture above the size limit is
  // refused before anything is configured or encoded, and the encoder stays as it was.
  std::expected<void, std::string> encode_frame(const I420Frame& frame, EncodedUnit& out);

  // The size the encoder was last configured for; none before the first frame.
  std::optional<FrameSize> initialised_size() const { return initialised_size_; }

 private:
  class Library;  // the OpenH264 instance, released by its destructor

  SoftwareEncoder(std::unique_ptr<Library> library, std::uint32_t bitrate, float max_frame_rate);
  std::expected<void, std::string> configure(FrameSize size);

  std::unique_ptr<Library> library_;
  std::uint32_t bitrate_ = 0;
  float max_frame_rate_ = 0;
  std::optional<FrameSize> initialised_size_;
};

}  // namespace tessarix::video
