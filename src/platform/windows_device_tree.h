// The Windows device tree as the Android USB driver set-up reads and changes it: the present
// devices, each one's identifier lists, driver service, node status and set-up class, the
// "DeviceInterfaceGUIDs" value of its hardware key, the inbox drivers of one system INF file and
// the installation of the one selected; and the start of the program's own copy with the
// administrator's rights. Answers and failures are Win32 codes; which device is changed, how a
// failure is undone and what the counts mean is decided above this layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::platform {

// A device of one listing (its place in it); valid until the next listing.
using TreeDevice = std::size_t;

struct TreeListing {
  std::vector<TreeDevice> devices;
  // An error the enumeration ended with other than "no more items"; 0 when none.
  std::uint32_t end_code = 0;
};

// The device node's problem code (0: none).
struct TreeNodeStatus {
  std::uint32_t problem = 0;
};

struct RegistryValue {
  std::vector<std::uint8_t> bytes;
  bool is_multi_string = true;
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// One driver of a system INF file's class driver list.
struct InboxDriver {
  std::u16string section;
  std::u16string provider;
};

class WindowsDeviceTree {
 public:
  virtual ~WindowsDeviceTree() = default;

  // The present devices of all set-up classes.
  virtual std::expected<TreeListing, std::uint32_t> present_devices() = 0;
  // Multi-strings (entries ended by a zero, the list by one more); none when unreadable.
  virtual std::optional<std::u16string> hardware_ids(TreeDevice device) = 0;
  virtual std::optional<std::u16string> compatible_ids(TreeDevice device) = 0;
  // The driver service; empty when the device has none.
  virtual std::u16string service(TreeDevice device) = 0;
  virtual std::optional<TreeNodeStatus> node_status(TreeDevice device) = 0;
  // The device's class GUID property; none when absent. Writing none clears it.
  virtual std::optional<std::u16string> class_guid(TreeDevice device) = 0;
  virtual std::uint32_t set_class_guid(TreeDevice device,
                                       const std::optional<std::u16string>& guid) = 0;
  // The Windows folder; none when Windows gives none.
  virtual std::optional<std::u16string> windows_folder() = 0;
  // The class driver list of that one INF file, built quietly with excluded drivers allowed.
  virtual std::expected<std::vector<InboxDriver>, std::uint32_t> inbox_drivers(
      TreeDevice device, std::u16string_view inf_path) = 0;
  virtual std::uint32_t select_driver(TreeDevice device, std::size_t index) = 0;
  virtual std::uint32_t install_selected_driver(TreeDevice device) = 0;
  // Frees the device's driver list (also when none was built).
  virtual void release_drivers(TreeDevice device) = 0;
  // "DeviceInterfaceGUIDs" of the hardware key, opened for reading only or created when absent;
  // none when the value is absent.
  virtual std::expected<std::optional<RegistryValue>, std::uint32_t> interface_guids(
      TreeDevice device, bool create_key) = 0;
  // Writes the value, or deletes it for none.
  virtual std::uint32_t write_interface_guids(TreeDevice device,
                                              const std::optional<RegistryValue>& value) = 0;
  // A present device interface of that class, belonging to this device, is active.
  virtual bool interface_active(TreeDevice device, std::u16string_view interface_guid) = 0;
};

// A started copy of the program (its handle).
using ElevatedProcess = std::uint64_t;

class ElevatedLauncher {
 public:
  virtual ~ElevatedLauncher() = default;
  // The program's own executable; empty when the system cannot tell.
  virtual std::u16string own_executable_path() = 0;
  // Starts it with the verb "runas", hidden, with these parameters.
  virtual std::expected<ElevatedProcess, std::uint32_t> start_elevated(
      std::u16string_view path, std::string_view parameters) = 0;
  // Whether it ended within `at_most`.
  virtual std::expected<bool, std::uint32_t> wait(ElevatedProcess process,
                                                  std::chrono::milliseconds at_most) = 0;
  virtual std::optional<std::uint32_t> exit_code(ElevatedProcess process) = 0;
  virtual void close(ElevatedProcess process) = 0;
};

}  // namespace tessarix::platform
