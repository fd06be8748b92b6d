// A decoder that answers from a script instead of decoding, for the tests of whatever drives the
// decode bridge: scripted outcomes in turn, then a default; counts of calls and of decoders made;
// a factory that can be told to fail; and a stall that holds every call inside the decoder until
// the test releases it, so that a test can keep the decoder thread busy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "camera/h264_decoding.h"

namespace tessarix::camera::scripted {

// A W × H frame of one colour, alpha 255.
inline BgraFrame solid_frame(std::uint32_t width, std::uint32_t height, std::uint8_t blue = 0,
                             std::uint8_t green = 0, std::uint8_t red = 0) {
  BgraFrame frame{width, height, {}};
  frame.pixels.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    frame.pixels.insert(frame.pixels.end(), {blue, green, red, 255});
  }
  return frame;
}

// What a scripted decoder answers: its code and, with kDecodeFrame, the picture it gives.
struct DecodeOutcome {
  std::int32_t code = kDecodeNeedsInput;
  BgraFrame frame;
};

// A decoder's answer to `unit`, decoded into a picture of its own.
inline DecodeOutcome decode_into_new_picture(H264Decoder& decoder,
                                             std::span<const std::uint8_t> unit) {
  DecodeOutcome outcome;
  outcome.code = decoder.decode_access_unit(unit, outcome.frame);
  return outcome;
}

// Copies a scripted picture into the decoder's caller's picture, as a decoder fills it.
inline std::int32_t give_outcome(const DecodeOutcome& outcome, BgraFrame& picture) {
  if (outcome.code == kDecodeFrame) picture = outcome.frame;
  return outcome.code;
}

inline DecodeOutcome frame_outcome(BgraFrame frame) {
  return {kDecodeFrame, std::move(frame)};
}
inline DecodeOutcome code_outcome(std::int32_t code) {
  return {code, {}};
}

// What every decoder made by one script shares. All members are safe to use from the test's
// thread while a decoder runs on another.
class DecoderScript {
 public:
  // Answered in turn, one per call, before the default.
  void push(DecodeOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  void set_default(DecodeOutcome outcome) {
    std::lock_guard lock(mutex_);
    default_outcome_ = std::move(outcome);
  }

  // The next `count` decoders the factory is asked for come back null.
  void fail_creations(std::size_t count = std::numeric_limits<std::size_t>::max()) {
    std::lock_guard lock(mutex_);
    failing_creations_ = count;
  }

  // From now on every call waits inside the decoder until release().
  void stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      stalled_ = false;
    }
    changed_.notify_all();
  }
  // Waits until `count` calls are held by the stall; false when that did not happen within
  // `limit` (a failing test, not a way of waiting for time to pass).
  bool wait_until_stalled(std::size_t count = 1,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ >= count; });
  }
  // Waits until `count` calls have finished; false as above.
  bool wait_for_calls(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return finished_ >= count; });
  }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t decoders_made() const {
    std::lock_guard lock(mutex_);
    return decoders_made_;
  }
  std::size_t decoders_alive() const {
    std::lock_guard lock(mutex_);
    return decoders_alive_;
  }
  std::size_t creation_attempts() const {
    std::lock_guard lock(mutex_);
    return creation_attempts_;
  }
  // The bytes of every call, in order.
  std::vector<std::vector<std::uint8_t>> units() const {
    std::lock_guard lock(mutex_);
    return units_;
  }

  // The decoder's side.
  DecodeOutcome answer(std::span<const std::uint8_t> unit) {
    std::unique_lock lock(mutex_);
    ++calls_;
    units_.emplace_back(unit.begin(), unit.end());
    if (stalled_) {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !stalled_; });
      --held_;
    }
    DecodeOutcome outcome = default_outcome_;
    if (!outcomes_.empty()) {
      outcome = std::move(outcomes_.front());
      outcomes_.pop_front();
    }
    ++finished_;
    changed_.notify_all();
    return outcome;
  }
  // False when this creation is scripted to fail.
  bool count_creation() {
    std::lock_guard lock(mutex_);
    ++creation_attempts_;
    if (failing_creations_ > 0) {
      --failing_creations_;
      return false;
    }
    ++decoders_made_;
    ++decoders_alive_;
    return true;
  }
  void count_release() {
    std::lock_guard lock(mutex_);
    --decoders_alive_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<DecodeOutcome> outcomes_;
  DecodeOutcome default_outcome_{kDecodeNeedsInput, {}};
  std::size_t failing_creations_ = 0;
  bool stalled_ = false;
  std::size_t held_ = 0;
  std::size_t calls_ = 0;
  std::size_t finished_ = 0;
  std::size_t decoders_made_ = 0;
  std::size_t decoders_alive_ = 0;
  std::size_t creation_attempts_ = 0;
  std::vector<std::vector<std::uint8_t>> units_;
};

class ScriptedH264Decoder final : public H264Decoder {
 public:
  explicit ScriptedH264Decoder(std::shared_ptr<DecoderScript> script)
      : script_(std::move(script)) {}
  ScriptedH264Decoder(const ScriptedH264Decoder&) = delete;
  ScriptedH264Decoder& operator=(const ScriptedH264Decoder&) = delete;
  ~ScriptedH264Decoder() override { script_->count_release(); }

  std::int32_t decode_access_unit(std::span<const std::uint8_t> unit, BgraFrame& picture) override {
    return give_outcome(script_->answer(unit), picture);
  }

 private:
  std::shared_ptr<DecoderScript> script_;
};

// A factory whose decoders all answer from `script`; null where the script says creation fails.
inline H264DecoderFactory scripted_decoder_factory(std::shared_ptr<DecoderScript> script) {
  return [script = std::move(script)]() -> std::unique_ptr<H264Decoder> {
    if (!script->count_creation()) return nullptr;
    return std::make_unique<ScriptedH264Decoder>(script);
  };
}

}  // namespace tessarix::camera::scripted
