// The hardware encoders stand-in: candidates a test lists, each refusing the steps or stream
// attributes it is scripted to refuse (or any output type that carries a colour description),
// and a transform that answers every frame with the candidate's unit. It records each step it
// was asked (runtime::kRecentRecordsKept at most) and counts the objects still held, so that a
// test sees which candidates were tried and that everything was let go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/hardware_encoders.h"
#include "platform/standin/held_count.h"

namespace tessarix::platform {

enum class EncoderStep : std::uint8_t {
  activate,
  asynchronous_unlock,
  low_latency,
  new_stream_type,
  output_type,  // every output type refused
  input_type,
  start_streaming,
};

struct ScriptedEncoderCandidate {
  std::string name;
  std::vector<EncoderStep> refused_steps;
  // Refused whenever set, on either type.
  std::vector<StreamAttribute> refused_attributes;
  // Output types that carry any of the four colour attributes are refused.
  bool refuses_colour_description = false;
  std::uint32_t output_buffer_size = 0;
  bool provides_samples = false;
  std::vector<std::uint8_t> unit;  // what every frame gives back
};

struct ScriptedHardwareEncoderModel {
  std::optional<std::string> listing_error;
  std::vector<ScriptedEncoderCandidate> candidates;
};

// "frame_size", "colour_primaries", ...: the attribute as the records name it.
std::string_view stream_attribute_name(StreamAttribute attribute);

class ScriptedHardwareEncoders final : public HardwareEncoders {
 public:
  ScriptedHardwareEncoders() = default;
  explicit ScriptedHardwareEncoders(ScriptedHardwareEncoderModel model);

  std::expected<std::vector<std::unique_ptr<EncoderCandidate>>, std::string> h264_candidates()
      override;
  std::string_view backend_name() const override { return "scripted"; }

  // "{candidate} activate", "{candidate} switch low_latency", "{candidate} output type refused:
  // video=1 format=1 ...", "{candidate} input type: ...", "{candidate} streaming", oldest first.
  std::vector<std::string> requests() const;
  // Candidates and stream types not yet let go (transforms not counted).
  int held_objects() const;

  using Shared = HeldObjectsRecord;

 private:
  ScriptedHardwareEncoderModel model_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tessarix::platform
