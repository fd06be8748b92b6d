// The default output's volume and mute through a PulseAudio sound server (PipeWire's pulse server
// speaks the same protocol), with libpulse's threaded main loop on its own thread
// "tessarix-pulse". Each call waits at most the time limit for the server's answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/media_session.h"

namespace tessarix::platform {

// Long enough for a loaded server; short enough that a hung one costs the media refresh (one
// read every 2 s) no more than half its period.
inline constexpr std::chrono::milliseconds kPulseCallTimeLimit{1000};

// PulseAudio's raw channel volume (65536 is 100 %) as the whole percent pactl prints, halves up,
// clamped to 100 (the server allows more); and the raw volume of a percent.
std::uint8_t pulse_percent_of(std::uint32_t raw_volume);
std::uint32_t pulse_volume_of(std::uint8_t percent);

class PulseSystemVolume final : public SystemVolume {
 public:
  // Connects to the server libpulse finds (PULSE_SERVER, else the user's runtime folder); never
  // starts one. None when no server is ready within `time_limit`.
  static std::shared_ptr<PulseSystemVolume> connect(
      std::chrono::milliseconds time_limit = kPulseCallTimeLimit);
  ~PulseSystemVolume() override;

  // The default sink's loudest channel, as pactl shows it, clamped to 100.
  std::optional<VolumeLevel> volume() override;
  bool set_volume(VolumeLevel level) override;
  std::string_view backend_name() const override { return "pulseaudio"; }

  struct Loop;

 private:
  PulseSystemVolume(std::unique_ptr<Loop> loop, std::chrono::milliseconds time_limit);

  std::unique_ptr<Loop> loop_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace tessarix::platform
