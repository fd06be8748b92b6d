// The uinput pad: one file descriptor per plugged-in controller, its capabilities declared with
// the UI_SET_* and UI_ABS_SETUP requests, the device made with UI_DEV_SETUP and UI_DEV_CREATE and
// removed with UI_DEV_DESTROY. Reports become the events that changed since the last one, written
// in one write() so that a reader never sees half a report.
#include "platform/linux/uinput_gamepad_bus.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/linux/unique_fd.h"
#include "runtime/environment.h"

namespace tessarix::platform {
namespace {

struct ButtonKey {
  std::uint16_t bit;
  std::uint16_t key;
};

// The report's button bits and the keys xpad gives them; the d-pad's four bits are the hat.
constexpr std::array kButtonKeys = {
    ButtonKey{0x1000, BTN_A},      ButtonKey{0x2000, BTN_B},      ButtonKey{0x4000, BTN_X},
    ButtonKey{0x8000, BTN_Y},      ButtonKey{0x0100, BTN_TL},     ButtonKey{0x0200, BTN_TR},
    ButtonKey{0x0020, BTN_SELECT}, ButtonKey{0x0010, BTN_START},  ButtonKey{0x0400, BTN_MODE},
    ButtonKey{0x0040, BTN_THUMBL}, ButtonKey{0x0080, BTN_THUMBR},
};
constexpr std::uint16_t kDpadUp = 0x0001;
constexpr std::uint16_t kDpadDown = 0x0002;
constexpr std::uint16_t kDpadLeft = 0x0004;
constexpr std::uint16_t kDpadRight = 0x0008;

struct AxisRange {
  std::uint16_t code;
  std::int32_t minimum;
  std::int32_t maximum;
  std::int32_t fuzz;
  std::int32_t flat;
};

// xpad's ranges, fuzz and dead zones.
constexpr std::array kAxisRanges = {
    AxisRange{ABS_X, -32768, 32767, 16, 128},
    AxisRange{ABS_Y, -32768, 32767, 16, 128},
    AxisRange{ABS_RX, -32768, 32767, 16, 128},
    AxisRange{ABS_RY, -32768, 32767, 16, 128},
    AxisRange{ABS_Z, 0, 255, 0, 0},
    AxisRange{ABS_RZ, 0, 255, 0, 0},
    AxisRange{ABS_HAT0X, -1, 1, 0, 0},
    AxisRange{ABS_HAT0Y, -1, 1, 0, 0},
};

// What xpad puts on each axis for a report.
struct AxisValues {
  std::array<std::int32_t, kAxisRanges.size()> values{};
};

AxisValues axis_values_of(const ControllerReport& report) {
  const auto pressed = [&](std::uint16_t bit) { return (report.buttons & bit) != 0 ? 1 : 0; };
  AxisValues axes;
  axes.values = {
      report.left_x,
      // ~v, as xpad: the report's full up (32767) is evdev's full up (-32768).
      ~static_cast<std::int32_t>(report.left_y),
      report.right_x,
      ~static_cast<std::int32_t>(report.right_y),
      report.left_trigger,
      report.right_trigger,
      pressed(kDpadRight) - pressed(kDpadLeft),
      pressed(kDpadDown) - pressed(kDpadUp),
  };
  return axes;
}

// Most distributions make the node for root alone; this rule hands it to the group input.
constexpr std::string_view kUinputAccessMend =
    "give your user write access with the udev rule KERNEL==\"uinput\", GROUP=\"input\", "
    "MODE=\"0660\", OPTIONS+=\"static_node=uinput\" and the group input (sudo usermod -aG input "
    "$USER, then log in again)";
constexpr std::string_view kUinputModuleMend = "load the uinput module (sudo modprobe uinput) and ";

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

class UinputController final : public PluggedController {
 public:
  explicit UinputController(UniqueFd device) : device_(std::move(device)) {}
  ~UinputController() override { unplug(); }

  std::expected<void, std::string> wait_ready() override {
    // The device exists once the kernel has named it; UI_DEV_CREATE returns after that.
    std::array<char, 64> name{};
    if (::ioctl(device_.get(), UI_GET_SYSNAME(name.size()), name.data()) < 0) {
      return std::unexpected(system_error("the uinput device has no name"));
    }
    return {};
  }

  std::expected<void, std::string> send_report(const ControllerReport& report) override {
    if (!device_) return std::unexpected(std::string("the controller is unplugged"));
    const auto events = uinput_events_between(last_, report);
    if (events.empty()) return {};
    std::vector<input_event> written(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      written[i].type = events[i].type;
      written[i].code = events[i].code;
      written[i].value = events[i].value;
    }
    const std::size_t bytes = written.size() * sizeof(input_event);
    const ssize_t put = ::write(device_.get(), written.data(), bytes);
    if (put < 0) return std::unexpected(system_error("writing to uinput failed"));
    if (static_cast<std::size_t>(put) != bytes) {
      return std::unexpected(std::string("uinput took part of a report"));
    }
    last_ = report;
    return {};
  }

  void unplug() override {
    if (!device_) return;
    (void)::ioctl(device_.get(), UI_DEV_DESTROY);
    device_ = UniqueFd();
  }

 private:
  UniqueFd device_;
  ControllerReport last_{};
};

std::expected<void, std::string> declare_pad(int fd, ControllerIdentity identity) {
  for (const int type : {EV_KEY, EV_ABS}) {
    if (::ioctl(fd, UI_SET_EVBIT, type) < 0) return std::unexpected(system_error("UI_SET_EVBIT"));
  }
  for (const auto& button : kButtonKeys) {
    if (::ioctl(fd, UI_SET_KEYBIT, button.key) < 0) {
      return std::unexpected(system_error("UI_SET_KEYBIT"));
    }
  }
  for (const auto& axis : kAxisRanges) {
    if (::ioctl(fd, UI_SET_ABSBIT, axis.code) < 0) {
      return std::unexpected(system_error("UI_SET_ABSBIT"));
    }
    uinput_abs_setup setup{};
    setup.code = axis.code;
    setup.absinfo.minimum = axis.minimum;
    setup.absinfo.maximum = axis.maximum;
    setup.absinfo.fuzz = axis.fuzz;
    setup.absinfo.flat = axis.flat;
    if (::ioctl(fd, UI_ABS_SETUP, &setup) < 0) {
      return std::unexpected(system_error("UI_ABS_SETUP"));
    }
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = identity.vendor;
  setup.id.product = identity.product;
  setup.id.version = 0x0110;
  constexpr std::string_view kName = "Microsoft X-Box 360 pad";
  kName.copy(setup.name, sizeof setup.name - 1);
  if (::ioctl(fd, UI_DEV_SETUP, &setup) < 0) return std::unexpected(system_error("UI_DEV_SETUP"));
  if (::ioctl(fd, UI_DEV_CREATE) < 0) return std::unexpected(system_error("UI_DEV_CREATE"));
  return {};
}

class UinputConnection final : public GamepadBusConnection {
 public:
  explicit UinputConnection(std::string device_path) : device_path_(std::move(device_path)) {}

  std::expected<std::unique_ptr<PluggedController>, std::string> plug_in(
      ControllerIdentity identity) override {
    UniqueFd device(::open(device_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!device) return std::unexpected(uinput_open_failure(device_path_, errno));
    if (auto declared = declare_pad(device.get(), identity); !declared) {
      return std::unexpected(std::move(declared.error()));
    }
    return std::make_unique<UinputController>(std::move(device));
  }

 private:
  std::string device_path_;
};

}  // namespace

std::vector<UinputEvent> uinput_events_between(const ControllerReport& before,
                                               const ControllerReport& after) {
  std::vector<UinputEvent> events;
  for (const auto& button : kButtonKeys) {
    const bool was = (before.buttons & button.bit) != 0;
    const bool is = (after.buttons & button.bit) != 0;
    if (was != is) events.push_back({EV_KEY, button.key, is ? 1 : 0});
  }
  const AxisValues old_axes = axis_values_of(before);
  const AxisValues new_axes = axis_values_of(after);
  for (std::size_t i = 0; i < kAxisRanges.size(); ++i) {
    if (old_axes.values[i] != new_axes.values[i]) {
      events.push_back({EV_ABS, kAxisRanges[i].code, new_axes.values[i]});
    }
  }
  if (!events.empty()) events.push_back({EV_SYN, SYN_REPORT, 0});
  return events;
}

std::string uinput_device_path() {
  auto chosen = runtime::environment_variable(kUinputDeviceVariable);
  if (chosen && !chosen->empty()) return std::move(*chosen);
  return kUinputPath;
}

std::string uinput_open_failure(const std::string& device_path, int error_number) {
  std::string text = "cannot open " + device_path + " for writing: " + std::strerror(error_number);
  text += "; ";
  // No node at all: the module that makes it is not loaded.
  if (error_number == ENOENT || error_number == ENODEV || error_number == ENXIO) {
    text += kUinputModuleMend;
  }
  text += kUinputAccessMend;
  return text;
}

UinputGamepadBus::UinputGamepadBus(std::string device_path)
    : device_path_(std::move(device_path)),
      description_("uinput: a virtual Xbox 360 pad through " + device_path_) {}

std::expected<std::unique_ptr<GamepadBusConnection>, std::string> UinputGamepadBus::connect() {
  // Each controller opens the device itself; this only learns whether it may.
  UniqueFd probe(::open(device_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!probe) return std::unexpected(uinput_open_failure(device_path_, errno));
  return std::make_unique<UinputConnection>(device_path_);
}

}  // namespace tessarix::platform
