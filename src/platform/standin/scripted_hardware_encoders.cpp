// The scripted candidates: each step checked against the script, recorded, and refused or done.
#include "platform/standin/scripted_hardware_encoders.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tessarix::platform {
namespace {

using EncoderShared = ScriptedHardwareEncoders::Shared;

bool is_colour_attribute(StreamAttribute attribute) {
  return attribute == StreamAttribute::colour_primaries ||
         attribute == StreamAttribute::transfer_function ||
         attribute == StreamAttribute::yuv_matrix || attribute == StreamAttribute::nominal_range;
}

class ScriptedStreamType final : public StreamType {
 public:
  ScriptedStreamType(std::shared_ptr<EncoderShared> shared, const ScriptedEncoderCandidate& script)
      : held_(std::move(shared)), refused_attributes_(script.refused_attributes) {}
  std::expected<void, std::string> set(StreamAttribute attribute, std::uint64_t value) override {
    if (std::ranges::find(refused_attributes_, attribute) != refused_attributes_.end()) {
      return std::unexpected("attribute " + std::string(stream_attribute_name(attribute)) +
                             " refused");
    }
    attributes_[attribute] = value;
    return {};
  }
  std::expected<void, std::string> remove(StreamAttribute attribute) override {
    attributes_.erase(attribute);
    return {};
  }
  bool has_colour_description() const {
    return std::ranges::any_of(attributes_,
                               [](const auto& entry) { return is_colour_attribute(entry.first); });
  }
  std::string describe() const {
    std::string text;
    for (const auto& [attribute, value] : attributes_) {
      if (!text.empty()) text += ' ';
      text += std::string(stream_attribute_name(attribute)) + "=" + std::to_string(value);
    }
    return text;
  }

 private:
  HeldCount<EncoderShared> held_;
  std::vector<StreamAttribute> refused_attributes_;
  std::map<StreamAttribute, std::uint64_t> attributes_;
};

// Asks for input, then offers output, for each frame in turn.
class ScriptedTransform final : public HardwareTransform {
 public:
  explicit ScriptedTransform(const ScriptedEncoderCandidate& script)
      : unit_(script.unit),
        buffer_size_(script.output_buffer_size),
        provides_samples_(script.provides_samples) {}
  std::expected<std::optional<int>, std::string> poll_event() override {
    return std::optional(has_input_ ? kTransformHasOutput : kTransformNeedsInput);
  }
  std::expected<void, std::string> process_input(std::span<const std::uint8_t>, std::int64_t,
                                                 std::int64_t) override {
    has_input_ = true;
    return {};
  }
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> process_output(
      std::size_t) override {
    if (!has_input_) return std::optional<std::vector<std::uint8_t>>();
    has_input_ = false;
    return std::optional(unit_);
  }
  std::uint32_t output_buffer_size() const override { return buffer_size_; }
  bool provides_samples() const override { return provides_samples_; }

 private:
  std::vector<std::uint8_t> unit_;
  std::uint32_t buffer_size_;
  bool provides_samples_;
  bool has_input_ = false;
};

class ScriptedCandidate final : public EncoderCandidate {
 public:
  ScriptedCandidate(std::shared_ptr<EncoderShared> shared, ScriptedEncoderCandidate script)
      : held_(std::move(shared)), script_(std::move(script)) {}

  std::expected<void, std::string> activate() override {
    return step(EncoderStep::activate, "activate");
  }
  std::expected<void, std::string> set_switch(TransformSwitch which) override {
    switch (which) {
      case TransformSwitch::asynchronous_unlock:
        return step(EncoderStep::asynchronous_unlock, "switch asynchronous_unlock");
      case TransformSwitch::low_latency:
        return step(EncoderStep::low_latency, "switch low_latency");
    }
    return std::unexpected(std::string("unknown switch"));
  }
  std::expected<std::unique_ptr<StreamType>, std::string> new_stream_type() override {
    if (auto made = step(EncoderStep::new_stream_type, "new stream type"); !made) {
      return std::unexpected(std::move(made.error()));
    }
    return std::make_unique<ScriptedStreamType>(held_.handle(), script_);
  }
  std::expected<void, std::string> set_output_type(const StreamType& type) override {
    const auto& scripted = static_cast<const ScriptedStreamType&>(type);
    const bool refused = is_refused(EncoderStep::output_type) ||
                         (script_.refuses_colour_description && scripted.has_colour_description());
    held_.shared().record(script_.name + " output type" + (refused ? " refused: " : ": ") +
                          scripted.describe());
    if (refused) return std::unexpected(std::string("the output type was refused"));
    return {};
  }
  std::expected<void, std::string> set_input_type(const StreamType& type) override {
    const auto& scripted = static_cast<const ScriptedStreamType&>(type);
    const bool refused = is_refused(EncoderStep::input_type);
    held_.shared().record(script_.name + " input type" + (refused ? " refused: " : ": ") +
                          scripted.describe());
    if (refused) return std::unexpected(std::string("the input type was refused"));
    return {};
  }
  std::expected<std::unique_ptr<HardwareTransform>, std::string> start_streaming() override {
    if (auto started = step(EncoderStep::start_streaming, "streaming"); !started) {
      return std::unexpected(std::move(started.error()));
    }
    return std::make_unique<ScriptedTransform>(script_);
  }

 private:
  bool is_refused(EncoderStep which) const {
    return std::ranges::find(script_.refused_steps, which) != script_.refused_steps.end();
  }
  std::expected<void, std::string> step(EncoderStep which, std::string_view name) {
    const bool refused = is_refused(which);
    held_.shared().record(script_.name + " " + std::string(name) + (refused ? " refused" : ""));
    if (refused) return std::unexpected(std::string(name) + " refused");
    return {};
  }

  HeldCount<EncoderShared> held_;
  ScriptedEncoderCandidate script_;
};

}  // namespace

std::string_view stream_attribute_name(StreamAttribute attribute) {
  switch (attribute) {
    case StreamAttribute::video:
      return "video";
    case StreamAttribute::format:
      return "format";
    case StreamAttribute::interlace:
      return "interlace";
    case StreamAttribute::frame_size:
      return "frame_size";
    case StreamAttribute::frame_rate:
      return "frame_rate";
    case StreamAttribute::pixel_aspect_ratio:
      return "pixel_aspect_ratio";
    case StreamAttribute::average_bitrate:
      return "average_bitrate";
    case StreamAttribute::profile:
      return "profile";
    case StreamAttribute::max_keyframe_spacing:
      return "max_keyframe_spacing";
    case StreamAttribute::colour_primaries:
      return "colour_primaries";
    case StreamAttribute::transfer_function:
      return "transfer_function";
    case StreamAttribute::yuv_matrix:
      return "yuv_matrix";
    case StreamAttribute::nominal_range:
      return "nominal_range";
    case StreamAttribute::default_stride:
      return "default_stride";
  }
  return "unknown";
}

ScriptedHardwareEncoders::ScriptedHardwareEncoders(ScriptedHardwareEncoderModel model)
    : model_(std::move(model)) {}

std::expected<std::vector<std::unique_ptr<EncoderCandidate>>, std::string>
ScriptedHardwareEncoders::h264_candidates() {
  if (model_.listing_error) return std::unexpected(*model_.listing_error);
  std::vector<std::unique_ptr<EncoderCandidate>> candidates;
  for (const ScriptedEncoderCandidate& script : model_.candidates) {
    candidates.push_back(std::make_unique<ScriptedCandidate>(shared_, script));
  }
  return candidates;
}

std::vector<std::string> ScriptedHardwareEncoders::requests() const {
  return shared_->recorded();
}

int ScriptedHardwareEncoders::held_objects() const {
  return shared_->held_now();
}

}  // namespace tessarix::platform
