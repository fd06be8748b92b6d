// The usbmuxd client: libplist builds and reads the property lists (every node it hands out is
// owned by one Plist at this edge); Asio carries the messages on the caller's executor.
#include "cable/usbmuxd_client.h"

#include <fmt/core.h>
#include <plist/plist.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace tessarix::cable {
namespace {

namespace asio = boost::asio;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
// An owned property-list node; the nodes found inside it stay owned by it.
using Plist = std::unique_ptr<void, PlistFree>;

struct PlistXmlFree {
  void operator()(char* xml) const { plist_to_xml_free(xml); }
};

std::string plist_xml(const Plist& root) {
  char* raw = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &raw, &length);
  std::unique_ptr<char, PlistXmlFree> owned(raw);
  if (owned == nullptr) return {};
  return std::string(owned.get(), length);
}

UsbmuxdError protocol_error(std::string text) {
  return UsbmuxdError{UsbmuxdErrorKind::protocol, std::move(text)};
}

// A reply is refused unless it is a dictionary: every usbmuxd reply is one.
std::expected<Plist, UsbmuxdError> parse_reply_dictionary(std::string_view xml) {
  if (xml.size() > kUsbmuxdMaxMessage)
    return std::unexpected(protocol_error("usbmuxd reply is too long"));
  plist_t parsed = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &parsed);
  Plist root(parsed);
  if (root == nullptr)
    return std::unexpected(protocol_error("usbmuxd reply is not a valid property list"));
  if (plist_get_node_type(root.get()) != PLIST_DICT)
    return std::unexpected(protocol_error("usbmuxd reply is not a dictionary"));
  return root;
}

std::optional<std::uint64_t> integer_item(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (item == nullptr || plist_get_node_type(item) != PLIST_UINT) return std::nullopt;
  std::uint64_t value = 0;
  plist_get_uint_val(item, &value);
  return value;
}

std::optional<std::string> string_item(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (text == nullptr) return std::nullopt;
  return std::string(text, length);
}

IosConnectionType connection_type_of(const std::optional<std::string>& text) {
  if (text == "USB") return IosConnectionType::usb;
  if (text == "Network") return IosConnectionType::network;
  return IosConnectionType::other;
}

// An entry usbmuxd could not connect to (no number, no serial) is left out of the list.
std::optional<IosDevice> device_entry(plist_t entry) {
  if (plist_get_node_type(entry) != PLIST_DICT) return std::nullopt;
  plist_t properties = plist_dict_get_item(entry, "Properties");
  if (properties == nullptr || plist_get_node_type(properties) != PLIST_DICT) return std::nullopt;
  auto id = integer_item(entry, "DeviceID");
  if (!id) id = integer_item(properties, "DeviceID");
  auto serial = string_item(properties, "SerialNumber");
  if (!id || *id > std::numeric_limits<std::uint32_t>::max() || !serial || serial->empty())
    return std::nullopt;
  return IosDevice{static_cast<std::uint32_t>(*id), std::move(*serial),
                   connection_type_of(string_item(properties, "ConnectionType"))};
}

void put_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t le32_at(const std::array<std::uint8_t, kUsbmuxdHeaderSize>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

UsbmuxdError connection_error(std::string_view what, const boost::system::error_code& error) {
  return UsbmuxdError{UsbmuxdErrorKind::connection,
                      fmt::format("usbmuxd connection failed while {}: {}", what, error.message())};
}

}  // namespace

std::string usbmuxd_socket_path() {
  const char* chosen = std::getenv(std::string(kUsbmuxdSocketVariable).c_str());
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return std::string(kDefaultUsbmuxdSocket);
}

std::string encode_usbmuxd_message(std::string_view xml, std::uint32_t tag) {
  std::string message;
  message.reserve(kUsbmuxdHeaderSize + xml.size());
  put_le32(message, static_cast<std::uint32_t>(kUsbmuxdHeaderSize + xml.size()));
  put_le32(message, kUsbmuxdVersion);
  put_le32(message, kUsbmuxdPlistMessage);
  put_le32(message, tag);
  message.append(xml);
  return message;
}

std::string list_devices_request_xml() {
  Plist request(plist_new_dict());
  plist_dict_set_item(request.get(), "MessageType", plist_new_string("ListDevices"));
  plist_dict_set_item(request.get(), "ClientVersionString",
                      plist_new_string(std::string(kUsbmuxdClientVersion).c_str()));
  plist_dict_set_item(request.get(), "kLibUSBMuxVersion", plist_new_uint(kLibUsbMuxVersion));
  return plist_xml(request);
}

std::string connect_request_xml(std::uint32_t device_id) {
  Plist request(plist_new_dict());
  plist_dict_set_item(request.get(), "MessageType", plist_new_string("Connect"));
  plist_dict_set_item(request.get(), "DeviceID", plist_new_uint(device_id));
  plist_dict_set_item(request.get(), "PortNumber", plist_new_uint(kIosAppPortNumber));
  return plist_xml(request);
}

std::expected<std::size_t, UsbmuxdError> usbmuxd_body_length(
    const std::array<std::uint8_t, kUsbmuxdHeaderSize>& header) {
  const std::uint32_t length = le32_at(header, 0);
  if (length < kUsbmuxdHeaderSize || length > kUsbmuxdMaxMessage)
    return std::unexpected(
        protocol_error(fmt::format("usbmuxd reply length {} is out of bounds", length)));
  if (le32_at(header, 8) != kUsbmuxdPlistMessage)
    return std::unexpected(protocol_error("usbmuxd reply is not a property list message"));
  return length - kUsbmuxdHeaderSize;
}

std::expected<std::vector<IosDevice>, UsbmuxdError> parse_device_list_reply(std::string_view xml) {
  auto root = parse_reply_dictionary(xml);
  if (!root) return std::unexpected(std::move(root.error()));
  plist_t list = plist_dict_get_item(root->get(), "DeviceList");
  if (list == nullptr || plist_get_node_type(list) != PLIST_ARRAY)
    return std::unexpected(protocol_error("usbmuxd device list reply has no DeviceList"));
  std::vector<IosDevice> devices;
  const std::uint32_t count = plist_array_get_size(list);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto device = device_entry(plist_array_get_item(list, i)))
      devices.push_back(std::move(*device));
  }
  return devices;
}

std::expected<void, UsbmuxdError> parse_connect_reply(std::string_view xml) {
  auto root = parse_reply_dictionary(xml);
  if (!root) return std::unexpected(std::move(root.error()));
  // Negative numbers arrive as huge unsigned ones, and so fall among the unknown codes.
  auto number = integer_item(root->get(), "Number");
  if (!number)
    return std::unexpected(
        UsbmuxdError{UsbmuxdErrorKind::missing_number, std::string(kUsbmuxdMissingNumber)});
  switch (*number) {
    case 0:
      return {};
    case 1:
      return std::unexpected(
          UsbmuxdError{UsbmuxdErrorKind::bad_command, "usbmuxd connect failed: bad command"});
    case 2:
      return std::unexpected(
          UsbmuxdError{UsbmuxdErrorKind::bad_device, "usbmuxd connect failed: bad device"});
    case 3:
      return std::unexpected(UsbmuxdError{UsbmuxdErrorKind::connection_refused,
                                          "usbmuxd connect failed: connection refused"});
    case 6:
      return std::unexpected(
          UsbmuxdError{UsbmuxdErrorKind::bad_version, "usbmuxd connect failed: bad version"});
    default:
      return std::unexpected(UsbmuxdError{UsbmuxdErrorKind::unknown_connect_code,
                                          std::string(kUsbmuxdUnknownConnectCode)});
  }
}

asio::awaitable<std::expected<CableStream, UsbmuxdError>> open_usbmuxd(std::string socket_path) {
  auto executor = co_await asio::this_coro::executor;
  // The endpoint's constructor throws on a path longer than sockaddr_un holds.
  if (socket_path.empty() || socket_path.size() >= sizeof(sockaddr_un::sun_path))
    co_return std::unexpected(
        UsbmuxdError{UsbmuxdErrorKind::connection,
                     fmt::format("usbmuxd socket path is unusable: {}", socket_path)});
  CableStream connection(executor);
  const asio::generic::stream_protocol::endpoint endpoint(
      asio::local::stream_protocol::endpoint{socket_path});
  auto [error] = co_await connection.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  if (error)
    co_return std::unexpected(UsbmuxdError{
        UsbmuxdErrorKind::connection,
        fmt::format("Could not connect to usbmuxd at {}: {}", socket_path, error.message())});
  co_return std::move(connection);
}

asio::awaitable<std::expected<std::string, UsbmuxdError>> usbmuxd_exchange(
    CableStream& connection, std::string request_xml) {
  const std::string request = encode_usbmuxd_message(request_xml);
  auto [write_error, written] = co_await asio::async_write(connection, asio::buffer(request),
                                                           asio::as_tuple(asio::use_awaitable));
  if (write_error) co_return std::unexpected(connection_error("sending a request", write_error));

  std::array<std::uint8_t, kUsbmuxdHeaderSize> header{};
  auto [header_error, header_read] = co_await asio::async_read(connection, asio::buffer(header),
                                                               asio::as_tuple(asio::use_awaitable));
  if (header_error) co_return std::unexpected(connection_error("reading a reply", header_error));
  auto body_length = usbmuxd_body_length(header);
  if (!body_length) co_return std::unexpected(std::move(body_length.error()));

  // Exactly the announced body: after a Connect reply the next byte is the phone's.
  std::string body(*body_length, '\0');
  auto [body_error, body_read] = co_await asio::async_read(connection, asio::buffer(body),
                                                           asio::as_tuple(asio::use_awaitable));
  if (body_error) co_return std::unexpected(connection_error("reading a reply", body_error));
  co_return body;
}

asio::awaitable<std::expected<std::vector<IosDevice>, UsbmuxdError>> usbmuxd_list_devices(
    CableStream& connection) {
  auto reply = co_await usbmuxd_exchange(connection, list_devices_request_xml());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return parse_device_list_reply(*reply);
}

asio::awaitable<std::expected<CableStream, UsbmuxdError>> usbmuxd_connect(std::string socket_path,
                                                                          std::uint32_t device_id) {
  auto connection = co_await open_usbmuxd(std::move(socket_path));
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto reply = co_await usbmuxd_exchange(*connection, connect_request_xml(device_id));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto accepted = parse_connect_reply(*reply);
  if (!accepted) co_return std::unexpected(std::move(accepted.error()));
  if (!connection->is_open())
    co_return std::unexpected(
        UsbmuxdError{UsbmuxdErrorKind::no_device_stream, std::string(kUsbmuxdNoDeviceStream)});
  co_return std::move(*connection);
}

}  // namespace tessarix::cable
