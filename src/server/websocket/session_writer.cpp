// Pointer route keys and the outgoing pointer coalescing of the session writer.
#include "server/websocket/session_writer.h"

#include <utility>

namespace tessarix::server {
bool is_stale_camera_audio_frame(std::span<const std::uint8_t> frame,
                                 std::chrono::system_clock::time_point now) {
  constexpr std::uint8_t kSpeakerAudio = 6;
  constexpr std::uint8_t kMostFlags = 4;
  if (frame.size() < 24 || frame[0] != 'T' || frame[1] != 'X' || frame[2] != 'M' ||
      frame[3] != 'P' || frame[4] != kSpeakerAudio || frame[5] > kMostFlags) {
    return false;
  }
  std::uint64_t stamp = 0;
  for (std::size_t at = 16; at < 24; ++at) stamp = (stamp << 8) | frame[at];
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) return false;
  const auto now_us = static_cast<std::uint64_t>(since_epoch);
  return stamp < now_us && now_us - stamp > static_cast<std::uint64_t>(kStaleSpeakerAudio.count());
}

std::optional<PointerRouteKey> pointer_route_key(std::string_view text) {
  // Most events are no pointer events; only those that could be are read.
  if (text.find("computer.") == std::string_view::npos) return std::nullopt;
  return state::summarize_client_event_text(text).pointer_route;
}

const state::EventSummary& summary_of(const EventText& text,
                                      std::optional<state::EventSummary>& scratch) {
  if (const auto* carried = state::carried_summary(text)) return *carried;
  return scratch.emplace(state::summarize_client_event_text(*text));
}

CoalescedEvents coalesce_outgoing_pointer_events(EventText text, EventReceiver& events,
                                                 const DeliveryCheck& deliver) {
  std::optional<state::EventSummary> held_scratch;
  auto held_key = summary_of(text, held_scratch).pointer_route;
  if (!held_key) return {std::move(text), std::nullopt};
  while (true) {
    auto received = events.try_receive();
    if (received.status == runtime::ReceiveStatus::lagged) continue;
    if (received.status != runtime::ReceiveStatus::message) break;
    std::optional<state::EventSummary> scratch;
    const auto& summary = summary_of(received.message, scratch);
    if (!deliver(*received.message, summary)) continue;
    if (summary.pointer_route == held_key) {
      text = std::move(received.message);
      continue;
    }
    return {std::move(text), std::move(received.message)};
  }
  return {std::move(text), std::nullopt};
}

void append_text_frame_header(std::string& out, std::size_t size) {
  out += static_cast<char>(0x81);  // final frame, text
  if (size < 126) {
    out += static_cast<char>(size);
    return;
  }
  const int length_bytes = size <= 0xFFFF ? 2 : 8;
  out += static_cast<char>(length_bytes == 2 ? 126 : 127);
  for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((size >> shift) & 0xFF);
  }
}

std::string text_frames(const std::vector<EventText>& texts, std::size_t count) {
  std::string frames;
  for (std::size_t at = 0; at < count; ++at) {
    append_text_frame_header(frames, texts[at]->size());
    frames += *texts[at];
  }
  return frames;
}

bool is_still_paired(const state::CompanionState& state, const std::string& token) {
  auto data = state.state->lock();
  return data->registry.contains(token);
}

}  // namespace tessarix::server
