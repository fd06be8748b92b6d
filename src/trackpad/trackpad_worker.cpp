// The trackpad worker: sequence filter, pointer glide, clicks and held buttons, scrolling with
// momentum, system gestures and the 4 ms loop.
#include "trackpad/trackpad_worker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "runtime/fatal.h"
#include "runtime/log.h"
#include "runtime/named_thread.h"
#include "trackpad/pointer_injection.h"
#include "trackpad/system_gesture.h"
#include "trackpad/worker_priority.h"

namespace tessarix::trackpad {
namespace {

using platform::MouseInputSpec;
using Error = std::unexpected<std::string>;

constexpr double kMotionThreshold = 0.025;
constexpr double kScrollInputThreshold = 0.01;
constexpr double kScrollOutputThreshold = 0.04;
constexpr double kWheelRoundThreshold = 0.08;
constexpr std::int32_t kWheelUnitsPerStep = 12;
constexpr double kMaxWheelSteps = 12;
constexpr double kMaxScrollVelocity = 160;

double seconds_between(Instant earlier, Instant later) {
  return std::chrono::duration<double>(later - earlier).count();
}

// Rounded to the nearest integer, halves away from zero, saturating; NaN gives 0.
std::int32_t to_pixels(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

std::uint8_t steps_for(double interval, double per_step_scale, double most) {
  return static_cast<std::uint8_t>(
      std::clamp(std::round(interval * per_step_scale / 0.004), 1.0, most));
}

bool above(Vec2 v, double threshold) {
  return std::fabs(v.x) >= threshold || std::fabs(v.y) >= threshold;
}

// The scroll gain curve of one axis: a little extra for fast fingers.
double scroll_gain(double a) {
  if (std::fabs(a) < 0.01) return 0;
  return a * (1 + 0.34 * std::pow(std::fabs(a) / 34, 0.72));
}

std::uint32_t button_flag(TrackpadButton button, bool pressed) {
  if (button == TrackpadButton::left) {
    return pressed ? platform::kMouseLeftDown : platform::kMouseLeftUp;
  }
  return pressed ? platform::kMouseRightDown : platform::kMouseRightUp;
}

HeldButton held_of(TrackpadButton button) {
  return button == TrackpadButton::left ? HeldButton::left : HeldButton::right;
}

TrackpadButton button_of(HeldButton held) {
  return held == HeldButton::right ? TrackpadButton::right : TrackpadButton::left;
}

const std::optional<std::uint64_t>* sequence_of(const TrackpadEvent& event) {
  return std::visit(
      [](const auto& e) -> const std::optional<std::uint64_t>* {
        if constexpr (requires { e.seq; }) {
          return &e.seq;
        } else {
          return nullptr;
        }
      },
      event);
}

void log_failure(const std::expected<void, std::string>& outcome) {
  if (!outcome) runtime::log(std::string(kTrackpadWorkerFailed) + outcome.error());
}

}  // namespace

TrackpadWorkerEnvironment production_trackpad_environment(
    std::shared_ptr<platform::InputInjector> injector,
    std::function<std::expected<void, std::string>(std::string_view key)> forward_system_key,
    StreamDisplayLookup stream_display) {
  return TrackpadWorkerEnvironment{
      .clock = runtime::system_clock(),
      .injector = [chosen = std::move(injector)] { return chosen; },
      .open_fallback = []() -> std::expected<std::unique_ptr<FallbackPointer>, std::string> {
        return std::unexpected(std::string("no fallback input facility on this desktop"));
      },
      .forward_system_key = std::move(forward_system_key),
      .place_stream_cursor =
          [lookup = std::move(stream_display)](platform::InputInjector& target,
                                               std::string_view token) {
            return place_stream_cursor(target, lookup, token);
          },
      .initial_scroll_signs = read_touchpad_scroll_direction(),
  };
}

std::string redacted_token(std::string_view token) {
  if (token.size() <= 6) return "…";
  return std::string(token.substr(0, 6)) + "…";
}

TrackpadWorker::TrackpadWorker(TrackpadWorkerEnvironment environment)
    : environment_(std::move(environment)) {
  if (!environment_.clock) environment_.clock = runtime::system_clock();
  state_.scroll_signs = environment_.initial_scroll_signs;
}

platform::InputInjector& TrackpadWorker::injector() {
  if (!injector_) {
    if (environment_.injector) injector_ = environment_.injector();
    if (!injector_) runtime::stop_program("the trackpad worker has no input injector");
  }
  return *injector_;
}

std::expected<void, std::string> TrackpadWorker::send(std::span<const MouseInputSpec> inputs) {
  return send_input_events(injector(), inputs);
}

std::expected<FallbackPointer*, std::string> TrackpadWorker::ensure_fallback_input() {
  if (state_.fallback) return state_.fallback.get();
  std::expected<std::unique_ptr<FallbackPointer>, std::string> opened =
      environment_.open_fallback
          ? environment_.open_fallback()
          : std::unexpected(std::string("no fallback input facility on this desktop"));
  if (!opened || !*opened) {
    return Error("trackpad unavailable: " + (opened ? std::string("no facility") : opened.error()));
  }
  state_.fallback = std::move(*opened);
  return state_.fallback.get();
}

void TrackpadWorker::glide_reset() {
  state_.pending_glide = {};
  state_.last_move.reset();
  state_.move_interval = 1.0 / 60.0;
  state_.glide_steps_left = 0;
  state_.optical_gain = 3.0;
  state_.pointer_active = false;
  state_.pointer_remainder = {};
}

void TrackpadWorker::scroll_reset() {
  state_.pending_scroll = {};
  state_.last_scroll.reset();
  state_.scroll_steps_requested = 0;
  state_.scroll_steps_left = 0;
  state_.scrolling = false;
  state_.momentum = false;
  state_.momentum_ticks = 0;
  state_.scroll_velocity = {};
  state_.smoothed_scroll_velocity = {};
  state_.wheel_remainder = {};
}

void TrackpadWorker::scroll_begin() {
  glide_reset();
  if (state_.momentum) scroll_reset();
  state_.scrolling = true;
  state_.momentum = false;
  state_.momentum_ticks = 0;
}

// ---- commands --------------------------------------------------------------------------------

std::expected<void, std::string> TrackpadWorker::handle(const TrackpadCommand& command) {
  if (const auto* ended = std::get_if<EndTrackpadClient>(&command)) return on_reset(ended->token);
  const auto& queued = std::get<TrackpadEventCommand>(command);
  return handle_event(queued.event, queued.token);
}

SequenceWindow* TrackpadWorker::window_of(std::string_view owner, bool create) {
  auto found = state_.sequence_windows.find(owner);
  if (found != state_.sequence_windows.end()) return &found->second;
  if (!create) return nullptr;
  return &state_.sequence_windows.emplace(std::string(owner), SequenceWindow{}).first->second;
}

bool TrackpadWorker::passes_sequence_filter(const TrackpadEvent& event, std::string_view owner) {
  const auto* carried = sequence_of(event);
  if (carried == nullptr || !carried->has_value()) return true;
  const std::uint64_t s = **carried;
  if (s == 0) return false;
  SequenceWindow& window = *window_of(owner, true);
  if (window.last == 0) {
    window = {s, 1};
    return true;
  }
  if (s > window.last) {
    const std::uint64_t d = s - window.last;
    window.seen = d <= 63 ? (window.seen << d) | 1 : 1;
    window.last = s;
    return true;
  }
  // Late numbers: only a click that never arrived yet is still worth performing.
  const std::uint64_t d = window.last - s;
  if (!std::holds_alternative<Click>(event) || d > 63) return false;
  const std::uint64_t bit = std::uint64_t{1} << d;
  if ((window.seen & bit) != 0) return false;
  window.seen |= bit;
  return true;
}

std::expected<void, std::string> TrackpadWorker::handle_event(const TrackpadEvent& event,
                                                              std::string_view owner) {
  if (const auto* contact = std::get_if<Contact>(&event);
      contact != nullptr && contact->fingers.value_or(0) != 0) {
    if (auto* window = window_of(owner, false)) *window = {};
  }
  if (!passes_sequence_filter(event, owner)) return {};
  return std::visit(
      [&](const auto& e) -> std::expected<void, std::string> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Move>) return on_move(e);
        if constexpr (std::is_same_v<E, Contact>) return on_contact(e, owner);
        if constexpr (std::is_same_v<E, Click>) return on_click(e);
        if constexpr (std::is_same_v<E, Button>) return on_button(e, owner);
        if constexpr (std::is_same_v<E, Scroll>) return on_scroll(e);
        if constexpr (std::is_same_v<E, SystemGesture>) return on_system_gesture(e, owner);
        if constexpr (std::is_same_v<E, Reset>) return on_reset(owner);
      },
      event);
}

bool TrackpadWorker::owns_button(std::string_view owner) const {
  return state_.button_owner.has_value() && *state_.button_owner == owner;
}

std::expected<void, std::string> TrackpadWorker::release_owned_button(std::string_view owner) {
  if (!owns_button(owner)) return {};
  if (state_.held_button != HeldButton::none) {
    // A failed release keeps the button and its owner, so a later release can try again.
    if (auto released = apply_trackpad_buttons(button_of(state_.held_button), false); !released) {
      return released;
    }
  }
  state_.held_button = HeldButton::none;
  state_.button_owner.reset();
  return {};
}

std::expected<void, std::string> TrackpadWorker::on_move(const Move& move) {
  if (state_.scrolling) {
    if (above(state_.pending_scroll, kScrollInputThreshold)) {
      if (auto flushed = emit_scroll_step(); !flushed) return flushed;
    }
    scroll_reset();
  }
  state_.pointer_active = true;

  const Instant now = this->now();
  std::optional<double> elapsed;
  if (state_.last_move) elapsed = seconds_between(*state_.last_move, now);
  state_.last_move = now;

  if (move.dt && *move.dt > 0 && std::isfinite(*move.dt)) {
    state_.move_interval = std::clamp(*move.dt, 0.004, 0.1);
  } else if (elapsed && std::isfinite(*elapsed) && *elapsed >= 0.006 && *elapsed <= 0.1) {
    const double old = state_.move_interval;
    state_.move_interval = std::clamp(old + (*elapsed - old) * 0.65, 1.0 / 120.0, 0.1);
  }
  const double interval = state_.move_interval;

  if (std::fabs(move.dx) < kMotionThreshold && std::fabs(move.dy) < kMotionThreshold) return {};

  const bool optical = move.profile.has_value() && *move.profile == "optical";
  const double speed = std::sqrt(move.dx * move.dx + move.dy * move.dy);
  double gain = 0;
  if (optical) {
    const double t = std::clamp((speed / interval - 12) / 46, 0.0, 1.0);
    const double target = 31 * std::pow(t, 0.62) + 3;
    const double follow = target > state_.optical_gain ? 0.62 : 0.72;
    state_.optical_gain += (target - state_.optical_gain) * follow;
    gain = state_.optical_gain;
  } else {
    const double pace = (speed * (1.0 / 60.0) / interval) / 18;
    gain = std::clamp(1.65 * std::pow(pace, 1.35) + 0.92, 0.92, 2.75);
  }

  // A turn on an axis drops what was still pending the old way at once.
  const auto add = [](double& pending, double a) {
    if ((pending > 0 && a < 0) || (pending < 0 && a > 0)) pending = 0;
    pending += a;
  };
  add(state_.pending_glide.x, move.dx * gain);
  add(state_.pending_glide.y, move.dy * gain);

  const std::uint8_t steps = optical ? steps_for(interval, 0.2, 3) : steps_for(interval, 1, 10);
  state_.glide_steps_left = std::max(state_.glide_steps_left, steps);
  state_.pointer_active = true;
  return {};
}

std::expected<void, std::string> TrackpadWorker::on_contact(const Contact& contact,
                                                            std::string_view owner) {
  if (auto released = release_owned_button(owner); !released) return released;

  if (!contact.active) {
    if (contact.fingers.value_or(0) >= 2) {
      scroll_begin();
      return {};
    }
    glide_reset();
    return end_scroll_gesture(contact.dx.value_or(0), contact.dy.value_or(0));
  }

  const unsigned fingers = contact.fingers.value_or(1);
  if (fingers >= 1 && environment_.place_stream_cursor) {
    auto moved = environment_.place_stream_cursor(injector(), owner);
    if (!moved) return Error(moved.error());
    if (*moved) {
      glide_reset();
      scroll_reset();
    }
  }
  if (fingers >= 2) {
    scroll_begin();
  } else {
    scroll_reset();
    state_.pointer_active = true;
  }
  return {};
}

std::expected<void, std::string> TrackpadWorker::on_click(const Click& click) {
  if (auto ticked = tick(); !ticked) return ticked;
  const std::array<MouseInputSpec, 2> inputs = {
      MouseInputSpec{0, 0, 0, button_flag(click.button, true)},
      MouseInputSpec{0, 0, 0, button_flag(click.button, false)}};
  if (send(inputs)) return {};
  auto fallback = ensure_fallback_input();
  if (!fallback) return Error(fallback.error());
  if (auto clicked = (*fallback)->click(click.button); !clicked) {
    return Error("click failed: " + clicked.error());
  }
  return {};
}

std::expected<void, std::string> TrackpadWorker::apply_trackpad_buttons(TrackpadButton button,
                                                                        bool pressed) {
  const MouseInputSpec input{0, 0, 0, button_flag(button, pressed)};
  if (send(std::span(&input, 1))) return {};
  auto fallback = ensure_fallback_input();
  if (!fallback) return Error(fallback.error());
  if (auto set = (*fallback)->set_button(button, pressed); !set) {
    return Error("button state failed: " + set.error());
  }
  return {};
}

std::expected<void, std::string> TrackpadWorker::on_button(const Button& button,
                                                           std::string_view owner) {
  if (auto ticked = tick(); !ticked) return ticked;
  const HeldButton wanted = held_of(button.button);
  if (!button.active) {
    if (state_.held_button != wanted || !owns_button(owner)) return {};
    return release_owned_button(owner);
  }

  scroll_reset();
  glide_reset();
  if (state_.held_button == wanted && owns_button(owner)) return {};
  // Another device's button, the sender's other button, or a button whose release failed
  // before: it is let go of first, so that at most one button is ever down.
  if (state_.button_owner || state_.held_button != HeldButton::none) {
    std::optional<std::string> previous = std::exchange(state_.button_owner, std::nullopt);
    if (state_.held_button != HeldButton::none) {
      if (auto released = apply_trackpad_buttons(button_of(state_.held_button), false); !released) {
        return released;
      }
      state_.held_button = HeldButton::none;
    }
    if (previous) {
      runtime::log("released stale trackpad button owned by " + redacted_token(*previous));
    }
  }
  if (auto pressed = apply_trackpad_buttons(button.button, true); !pressed) return pressed;
  state_.held_button = wanted;
  state_.button_owner = std::string(owner);
  return {};
}

std::expected<void, std::string> TrackpadWorker::on_scroll(const Scroll& scroll) {
  if (scroll.natural) {
    const ScrollSigns asked = *scroll.natural ? kNaturalScrolling : kTraditionalScrolling;
    if (asked != state_.scroll_signs) {
      // What is pending was meant with the old direction.
      if (auto flushed = emit_scroll_step(); !flushed) return flushed;
      state_.scroll_signs = asked;
    }
  }
  if (!state_.scrolling) {
    scroll_reset();
    glide_reset();
    state_.scrolling = true;
  }
  const Instant now = this->now();
  std::optional<double> elapsed;
  if (state_.last_scroll) elapsed = seconds_between(*state_.last_scroll, now);
  state_.last_scroll = now;

  std::optional<double> given = scroll.dt ? scroll.dt : elapsed;
  double interval = given && *given > 0 && std::isfinite(*given) ? *given : 1.0 / 60.0;
  interval = std::clamp(interval, 0.004, 1.0 / 30.0);
  const unsigned steps = steps_for(interval, 1, 8);
  state_.scroll_steps_requested =
      static_cast<std::uint8_t>(std::min(255u, state_.scroll_steps_requested + steps));
  state_.pending_scroll.x += scroll.dx;
  state_.pending_scroll.y += scroll.dy;
  return {};
}

std::expected<void, std::string> TrackpadWorker::on_system_gesture(const SystemGesture& gesture,
                                                                   std::string_view owner) {
  if (auto ticked = tick(); !ticked) return ticked;
  if (auto released = release_owned_button(owner); !released) return released;
  glide_reset();
  scroll_reset();
  const std::string_view key =
      gesture.gesture == TrackpadGesture::space_left ? kSystemSpaceLeft : kSystemSpaceRight;
  if (!environment_.forward_system_key) {
    return Error(std::string("trackpad system-key worker unavailable"));
  }
  return environment_.forward_system_key(key);
}

std::expected<void, std::string> TrackpadWorker::on_reset(std::string_view owner) {
  if (auto released = release_owned_button(owner); !released) return released;
  glide_reset();
  scroll_reset();
  if (auto* window = window_of(owner, false)) *window = {};
  return {};
}

// ---- the tick --------------------------------------------------------------------------------

std::expected<void, std::string> TrackpadWorker::tick() {
  if (auto glided = glide_step(); !glided) return glided;
  return emit_scroll_step();
}

std::expected<void, std::string> TrackpadWorker::glide_step() {
  if (!state_.pointer_active) return {};
  if (state_.glide_steps_left == 0) {
    state_.pending_glide = {};
    return {};
  }
  const double share = state_.glide_steps_left;
  const Vec2 step{state_.pending_glide.x / share, state_.pending_glide.y / share};
  state_.pending_glide.x -= step.x;
  state_.pending_glide.y -= step.y;
  --state_.glide_steps_left;
  if (!above(step, kMotionThreshold)) return {};

  const Vec2 total{state_.pointer_remainder.x + step.x, state_.pointer_remainder.y + step.y};
  const Vec2 rounded{std::round(total.x), std::round(total.y)};
  state_.pointer_remainder = {total.x - rounded.x, total.y - rounded.y};
  const std::int32_t dx = to_pixels(rounded.x);
  const std::int32_t dy = to_pixels(rounded.y);
  if (dx == 0 && dy == 0) return {};

  const MouseInputSpec motion{dx, dy, 0, platform::kMouseMove};
  if (send(std::span(&motion, 1))) return {};
  state_.pointer_remainder = {};
  auto fallback = ensure_fallback_input();
  if (!fallback) return Error(fallback.error());
  if (auto moved = (*fallback)->move_by(to_pixels(step.x), to_pixels(step.y)); !moved) {
    return Error("move failed: " + moved.error() + "; fallback failed");
  }
  return {};
}

std::expected<void, std::string> TrackpadWorker::emit_scroll_step() {
  const Vec2 input = std::exchange(state_.pending_scroll, Vec2{});
  const ScrollSigns signs = state_.scroll_signs;
  Vec2 output;
  bool momentum_phase = false;

  if (above(input, kScrollInputThreshold)) {
    state_.scrolling = true;
    state_.momentum = false;
    state_.momentum_ticks = 0;
    const std::uint8_t k = std::max<std::uint8_t>(state_.scroll_steps_requested, 1);
    state_.scroll_steps_requested = 0;
    state_.scroll_steps_left = k;
    const auto follow = [&](double pending, double sign, double& velocity, double& smoothed) {
      const double rate = scroll_gain(pending * 0.18 * sign) / k;
      velocity =
          std::clamp(velocity + (rate - velocity) * 0.82, -kMaxScrollVelocity, kMaxScrollVelocity);
      smoothed += (velocity - smoothed) * 0.34;
    };
    follow(input.x, signs.x, state_.scroll_velocity.x, state_.smoothed_scroll_velocity.x);
    follow(input.y, signs.y, state_.scroll_velocity.y, state_.smoothed_scroll_velocity.y);
    output = state_.scroll_velocity;
  } else if (state_.scrolling) {
    // Resting fingers: the last rate holds for the steps it was spread over, then fades.
    if (state_.scroll_steps_left == 0) {
      state_.scroll_velocity.x *= 0.48;
      state_.scroll_velocity.y *= 0.48;
    }
    output = state_.scroll_velocity;
  } else if (state_.momentum) {
    momentum_phase = true;
    const Vec2 v = state_.scroll_velocity;
    const double speed = std::sqrt(v.x * v.x + v.y * v.y);
    double factor = 0.982;
    if (speed > 4 && state_.momentum_ticks < 20) {
      factor = 0.9975;
    } else if (speed > 36) {
      factor = 0.995;
    } else if (speed > 9) {
      factor = 0.991;
    }
    state_.scroll_velocity = {v.x * factor, v.y * factor};
    if (state_.momentum_ticks < std::numeric_limits<std::uint16_t>::max()) ++state_.momentum_ticks;
    output = state_.scroll_velocity;
  } else {
    return {};
  }

  if (!above(output, kScrollOutputThreshold)) {
    if (momentum_phase) scroll_reset();
    state_.scroll_velocity = {};
    state_.smoothed_scroll_velocity = {};
    return {};
  }

  if (state_.scroll_steps_left > 0) --state_.scroll_steps_left;
  const auto wheel_steps = [](double value, double& remainder) {
    const double t = value + remainder;
    const double q = std::fabs(t) >= kWheelRoundThreshold ? std::round(t) : 0;
    remainder = std::clamp(t - q, -0.95, 0.95);
    return static_cast<std::int32_t>(std::clamp(q, -kMaxWheelSteps, kMaxWheelSteps));
  };
  const std::int32_t nx = wheel_steps(output.x, state_.wheel_remainder.x);
  const std::int32_t ny = wheel_steps(output.y, state_.wheel_remainder.y);

  bool horizontal_done = nx == 0;
  bool vertical_done = ny == 0;
  if (!horizontal_done) {
    const MouseInputSpec wheel{0, 0, static_cast<std::uint32_t>(nx * kWheelUnitsPerStep),
                               platform::kMouseHorizontalWheel};
    horizontal_done = send(std::span(&wheel, 1)).has_value();
  }
  if (horizontal_done && !vertical_done) {
    const MouseInputSpec wheel{0, 0, static_cast<std::uint32_t>(ny * kWheelUnitsPerStep),
                               platform::kMouseWheel};
    vertical_done = send(std::span(&wheel, 1)).has_value();
  }
  if (horizontal_done && vertical_done) return {};

  // Only what did not reach the desktop goes through the fallback, so no axis scrolls twice.
  auto fallback = ensure_fallback_input();
  if (!fallback) return Error(fallback.error());
  if (!horizontal_done) {
    if (auto scrolled = (*fallback)->scroll_horizontal(nx); !scrolled) {
      return Error("horizontal scroll failed: " + scrolled.error());
    }
  }
  if (!vertical_done) {
    if (auto scrolled = (*fallback)->scroll_vertical(ny); !scrolled) {
      return Error("vertical scroll failed: " + scrolled.error());
    }
  }
  return {};
}

std::expected<void, std::string> TrackpadWorker::end_scroll_gesture(double vx, double vy) {
  if (!state_.scrolling) return {};
  if (above(state_.pending_scroll, kScrollInputThreshold)) {
    if (auto flushed = emit_scroll_step(); !flushed) return flushed;
  }
  state_.scrolling = false;
  state_.scroll_steps_requested = 0;
  state_.scroll_steps_left = 0;
  state_.last_scroll.reset();
  if (std::fabs(vx) < 0.01 && std::fabs(vy) < 0.01) {
    scroll_reset();
    return {};
  }
  const ScrollSigns signs = state_.scroll_signs;
  const Vec2 c{scroll_gain(vx * 0.18 * signs.x) * 0.25 * 1.5,
               scroll_gain(vy * 0.18 * signs.y) * 0.25 * 1.5};
  state_.smoothed_scroll_velocity = c;
  const Vec2 v = state_.scroll_velocity;
  const double released = std::sqrt(c.x * c.x + c.y * c.y);
  const double current = std::sqrt(v.x * v.x + v.y * v.y);
  const double m = std::isnan(current) ? released : std::max(released, current);
  if (m < 0.12) {
    scroll_reset();
    return {};
  }
  const double boost = std::clamp(1.08 + (1.42 - 1.08) * std::min(m / 42, 1.0), 1.08, 1.42);
  state_.scroll_velocity = {std::clamp(boost * c.x, -kMaxScrollVelocity, kMaxScrollVelocity),
                            std::clamp(boost * c.y, -kMaxScrollVelocity, kMaxScrollVelocity)};
  state_.momentum = true;
  state_.momentum_ticks = 0;
  return {};
}

// ---- the loop --------------------------------------------------------------------------------

void run_trackpad_loop(runtime::ChannelReceiver<TrackpadCommand>& commands, TrackpadWorker& worker,
                       TrackpadTimer& timer) {
  Instant deadline = timer.now();  // the first tick is due at once
  while (true) {
    const Instant now = timer.now();
    if (now >= deadline) {
      log_failure(worker.tick());
      deadline += kTrackpadTick;
      // A worker that fell behind starts a fresh beat instead of catching up.
      if (deadline < now) deadline = now + kTrackpadTick;
      continue;
    }
    auto command = timer.receive_until(commands, deadline);
    if (!command) {
      if (command.error() == runtime::TryReceiveError::closed) break;
      continue;
    }
    log_failure(worker.handle(*command));
    for (int more = 1; more < kCommandsPerWake && timer.now() < deadline; ++more) {
      auto next = commands.try_receive();
      if (!next) break;
      log_failure(worker.handle(*next));
    }
  }
  log_failure(worker.tick());
}

std::expected<runtime::ChannelSender<TrackpadCommand>, std::string> start_trackpad_thread(
    TrackpadWorkerEnvironment environment) {
  auto [sender, receiver] = runtime::make_channel<TrackpadCommand>();
  auto thread = runtime::spawn_named_thread(
      "tessarix-trackpad",
      [receiver = std::move(receiver), environment = std::move(environment)]() mutable {
        raise_worker_priority();
        TrackpadWorker worker(std::move(environment));
        SteadyTrackpadTimer timer;
        run_trackpad_loop(receiver, worker, timer);
      });
  if (!thread) return std::unexpected("could not start trackpad worker: " + thread.error());
  thread->detach();
  return std::move(sender);
}

void queue_trackpad_reset(const runtime::ChannelSender<TrackpadCommand>& sender,
                          std::string_view token) {
  (void)sender.send(EndTrackpadClient{std::string(token)});
}

}  // namespace tessarix::trackpad
