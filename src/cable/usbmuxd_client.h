// Our own usbmuxd client: the 16-byte little-endian header with an XML property list, the device
// list and the Connect request that turns a usbmuxd connection into a byte stream to the phone
// app's port. What runs over that stream (cable frames, the session) is left to the cable.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cable/cable_stream.h"

namespace tessarix::cable {

// usbmuxd's endpoint on Linux is a Unix socket; this variable points the client elsewhere (tests,
// a usbmuxd started by hand).
inline constexpr std::string_view kUsbmuxdSocketVariable = "TESSARIX_USBMUXD_SOCKET";
inline constexpr std::string_view kDefaultUsbmuxdSocket = "/var/run/usbmuxd";

// The socket named by kUsbmuxdSocketVariable when it is set and not empty, else the default.
std::string usbmuxd_socket_path();

// The port the phone app listens on, and the same port as usbmuxd wants it: its two bytes
// swapped (network byte order read as a little-endian number).
inline constexpr std::uint16_t kIosAppPort = 4179;
inline constexpr std::uint16_t kIosAppPortNumber = 21264;
static_assert(((kIosAppPort & 0xff) << 8 | kIosAppPort >> 8) == kIosAppPortNumber);

inline constexpr std::size_t kUsbmuxdHeaderSize = 16;
inline constexpr std::uint32_t kUsbmuxdVersion = 1;
inline constexpr std::uint32_t kUsbmuxdPlistMessage = 8;
// usbmuxd's replies are a few kilobytes even with many devices attached; a length above this is
// a broken or hostile peer, refused before anything is allocated for it.
inline constexpr std::uint32_t kUsbmuxdMaxMessage = 1024 * 1024;
inline constexpr std::string_view kUsbmuxdClientVersion = "tessarix-usbmux 1";
inline constexpr std::uint64_t kLibUsbMuxVersion = 3;

inline constexpr std::string_view kUsbmuxdMissingNumber =
    "missing Number field in usbmuxd connect response";
inline constexpr std::string_view kUsbmuxdUnknownConnectCode = "unknown usbmuxd connect error code";
inline constexpr std::string_view kUsbmuxdNoDeviceStream = "usbmux returned no device stream";

enum class UsbmuxdErrorKind : std::uint8_t {
  connection,          // usbmuxd cannot be reached, or the connection broke
  protocol,            // a reply that is not a well-formed usbmuxd message with a dictionary
  bad_command,         // Connect reply 1
  bad_device,          // Connect reply 2
  connection_refused,  // Connect reply 3: nothing listens on the phone's port
  bad_version,         // Connect reply 6
  unknown_connect_code,
  missing_number,
  no_device_stream,
};

struct UsbmuxdError {
  UsbmuxdErrorKind kind;
  std::string text;
};

enum class IosConnectionType : std::uint8_t { usb, network, other };

// One entry of usbmuxd's device list.
struct IosDevice {
  std::uint32_t device_id = 0;
  std::string serial_number;
  IosConnectionType connection = IosConnectionType::other;
  friend bool operator==(const IosDevice&, const IosDevice&) = default;
};

// ---- messages, without a socket -----------------------------------------------------------------

// The whole message: header (length, version 1, type 8, tag) and the XML.
std::string encode_usbmuxd_message(std::string_view xml, std::uint32_t tag = 0);
// The XML of the ListDevices and Connect requests.
std::string list_devices_request_xml();
std::string connect_request_xml(std::uint32_t device_id);

// The body length a header announces; refuses lengths outside 16..kUsbmuxdMaxMessage and
// messages that are not property lists.
std::expected<std::size_t, UsbmuxdError> usbmuxd_body_length(
    const std::array<std::uint8_t, kUsbmuxdHeaderSize>& header);

// The reply body's property list must be a dictionary; these read one.
std::expected<std::vector<IosDevice>, UsbmuxdError> parse_device_list_reply(std::string_view xml);
std::expected<void, UsbmuxdError> parse_connect_reply(std::string_view xml);

// ---- over a usbmuxd connection
// --------------------------------------------------------------------

// A connection to usbmuxd (any stream socket: a Unix socket here).
boost::asio::awaitable<std::expected<CableStream, UsbmuxdError>> open_usbmuxd(
    std::string socket_path);
// Sends one request and reads its reply's XML.
boost::asio::awaitable<std::expected<std::string, UsbmuxdError>> usbmuxd_exchange(
    CableStream& connection, std::string request_xml);
boost::asio::awaitable<std::expected<std::vector<IosDevice>, UsbmuxdError>> usbmuxd_list_devices(
    CableStream& connection);
// Opens a connection, asks for the phone app's port on the device and hands the connection on as
// the byte stream to that port.
boost::asio::awaitable<std::expected<CableStream, UsbmuxdError>> usbmuxd_connect(
    std::string socket_path, std::uint32_t device_id);

}  // namespace tessarix::cable
