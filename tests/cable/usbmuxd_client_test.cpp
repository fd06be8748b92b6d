// Our usbmuxd client against a fake usbmuxd: the requests byte for byte, the reply table of
// Connect, the device list, and replies that are refused (absurd lengths, not a dictionary).
#include "cable/usbmuxd_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cable/fake_usbmuxd.h"
#include "cable/ios_test_support.h"

namespace tessarix::cable {
namespace {

namespace asio = boost::asio;
using testing_support::FakeConnectAnswer;
using testing_support::FakeIosDevice;
using testing_support::FakeUsbmuxd;
using testing_support::run_coroutine;
using testing_support::SocketFolder;

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The plist dictionary's items as key → value text, for flat dictionaries of strings and numbers.
std::map<std::string, std::string> items_of(const std::string& xml) {
  std::map<std::string, std::string> items;
  static const std::regex item(R"(<key>([^<]*)</key>\s*<(string|integer)>([^<]*)</)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), item); it != std::sregex_iterator();
       ++it)
    items[(*it)[1].str()] = (*it)[3].str();
  return items;
}

TEST(UsbmuxdClient, SendsItsRequestsAsUsbmuxdExpectsThem) {
  SocketFolder folder;
  FakeUsbmuxd fake(folder.socket());
  fake.set_devices({{7, "PHONE-7"}});
  asio::io_context io(1);
  run_coroutine(io, [&]() -> asio::awaitable<void> {
    auto connection = co_await open_usbmuxd(folder.socket());
    EXPECT_TRUE(connection.has_value());
    if (!connection) co_return;
    auto listed = co_await usbmuxd_list_devices(*connection);
    EXPECT_TRUE(listed.has_value());
    auto stream = co_await usbmuxd_connect(folder.socket(), 7);
    EXPECT_TRUE(stream.has_value());
  });

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(le32(request, 0), request.size()) << "the length counts the header too";
    EXPECT_EQ(le32(request, 4), 1u) << "version";
    EXPECT_EQ(le32(request, 8), 8u) << "property list";
    EXPECT_EQ(le32(request, 12), 0u) << "tag";
    EXPECT_TRUE(request.substr(16).starts_with("<?xml")) << "the body is the XML form";
  }
  EXPECT_EQ(items_of(requests[0]),
            (std::map<std::string, std::string>{{"MessageType", "ListDevices"},
                                                {"ClientVersionString", "tessarix-usbmux 1"},
                                                {"kLibUSBMuxVersion", "3"}}));
  EXPECT_EQ(items_of(requests[1]),
            (std::map<std::string, std::string>{
                {"MessageType", "Connect"}, {"DeviceID", "7"}, {"PortNumber", "21264"}}));
}

TEST(UsbmuxdClient, ReplyHeaderIsCheckedBeforeAnythingIsAllocated) {
  struct Case {
    std::uint32_t length;
    std::uint32_t type;
    bool accepted;
  };
  const Case cases[] = {
      {16, 8, true},           {17, 8, true},   {1024 * 1024, 8, true},
      {15, 8, false},          {0, 8, false},   {1024 * 1024 + 1, 8, false},
      {0xffffffffu, 8, false}, {100, 1, false},  // a binary (non-plist) usbmuxd message
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, kUsbmuxdHeaderSize> header{};
    const std::uint32_t fields[4] = {c.length, 1, c.type, 0};
    std::memcpy(header.data(), fields, sizeof(fields));
    auto length = usbmuxd_body_length(header);
    EXPECT_EQ(length.has_value(), c.accepted) << c.length << " type " << c.type;
    if (length) {
      EXPECT_EQ(*length, c.length - 16);
    }
    if (!length) {
      EXPECT_EQ(length.error().kind, UsbmuxdErrorKind::protocol);
    }
  }
}

TEST(UsbmuxdClient, ConnectReplyTable) {
  using Kind = UsbmuxdErrorKind;
  struct Case {
    std::string number;  // the Number item, or empty for none
    std::optional<Kind> kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"<integer>0</integer>", std::nullopt, ""},
      {"<integer>1</integer>", Kind::bad_command, "usbmuxd connect failed: bad command"},
      {"<integer>2</integer>", Kind::bad_device, "usbmuxd connect failed: bad device"},
      {"<integer>3</integer>", Kind::connection_refused,
       "usbmuxd connect failed: connection refused"},
      {"<integer>6</integer>", Kind::bad_version, "usbmuxd connect failed: bad version"},
      {"<integer>5</integer>", Kind::unknown_connect_code, "unknown usbmuxd connect error code"},
      {"<integer>4</integer>", Kind::unknown_connect_code, "unknown usbmuxd connect error code"},
      {"<integer>-1</integer>", Kind::unknown_connect_code, "unknown usbmuxd connect error code"},
      {"", Kind::missing_number, "missing Number field in usbmuxd connect response"},
      {"<string>0</string>", Kind::missing_number,
       "missing Number field in usbmuxd connect response"},
  };
  for (const auto& c : cases) {
    const std::string item = c.number.empty() ? "" : "<key>Number</key>" + c.number;
    auto reply = parse_connect_reply(
        testing_support::fake_plist("<key>MessageType</key><string>Result</string>" + item));
    EXPECT_EQ(reply.has_value(), !c.kind.has_value()) << c.number;
    if (reply || !c.kind) continue;
    EXPECT_EQ(reply.error().kind, *c.kind) << c.number;
    EXPECT_EQ(reply.error().text, c.text) << c.number;
  }
}

TEST(UsbmuxdClient, ReadsTheDeviceListAndRefusesWhatIsNotADictionary) {
  const std::string list = testing_support::fake_plist(
      "<key>DeviceList</key><array>"
      "<dict><key>DeviceID</key><integer>3</integer><key>Properties</key><dict>"
      "<key>ConnectionType</key><string>USB</string><key>SerialNumber</key><string>A</string>"
      "</dict></dict>"
      "<dict><key>DeviceID</key><integer>4</integer><key>Properties</key><dict>"
      "<key>ConnectionType</key><string>Network</string><key>SerialNumber</key><string>B</string>"
      "</dict></dict>"
      // the number only inside Properties, and a connection type we do not know
      "<dict><key>Properties</key><dict><key>DeviceID</key><integer>5</integer>"
      "<key>ConnectionType</key><string>Bluetooth</string>"
      "<key>SerialNumber</key><string>C</string></dict></dict>"
      // left out: no serial number, no Properties, a number beyond 32 bits, not a dictionary
      "<dict><key>DeviceID</key><integer>6</integer><key>Properties</key><dict>"
      "<key>ConnectionType</key><string>USB</string></dict></dict>"
      "<dict><key>DeviceID</key><integer>7</integer></dict>"
      "<dict><key>DeviceID</key><integer>4294967296</integer><key>Properties</key><dict>"
      "<key>ConnectionType</key><string>USB</string><key>SerialNumber</key><string>D</string>"
      "</dict></dict>"
      "<string>stray</string>"
      "</array>");
  auto devices = parse_device_list_reply(list);
  ASSERT_TRUE(devices.has_value()) << devices.error().text;
  EXPECT_EQ(*devices, (std::vector<IosDevice>{{3, "A", IosConnectionType::usb},
                                              {4, "B", IosConnectionType::network},
                                              {5, "C", IosConnectionType::other}}));

  const std::pair<std::string, std::string> refused[] = {
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict/></array></plist>",
       "usbmuxd reply is not a dictionary"},
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>",
       "usbmuxd reply is not a dictionary"},
      {testing_support::fake_plist("<key>Number</key><integer>0</integer>"),
       "usbmuxd device list reply has no DeviceList"},
      {testing_support::fake_plist("<key>DeviceList</key><dict/>"),
       "usbmuxd device list reply has no DeviceList"},
      {"not xml at all", "usbmuxd reply is not a valid property list"},
      {"", "usbmuxd reply is not a valid property list"},
  };
  for (const auto& [xml, text] : refused) {
    auto refusal = parse_device_list_reply(xml);
    ASSERT_FALSE(refusal.has_value()) << xml;
    EXPECT_EQ(refusal.error().kind, UsbmuxdErrorKind::protocol) << xml;
    EXPECT_EQ(refusal.error().text, text) << xml;
  }
  auto not_a_dictionary =
      parse_connect_reply("<plist version=\"1.0\"><integer>0</integer></plist>");
  ASSERT_FALSE(not_a_dictionary.has_value());
  EXPECT_EQ(not_a_dictionary.error().text, "usbmuxd reply is not a dictionary");
}

TEST(UsbmuxdClient, ConnectErrorsByCodeAndTheStreamAfterSuccess) {
  SocketFolder folder;
  FakeUsbmuxd fake(folder.socket());
  fake.set_devices({{1, "OK"}, {2, "NO-NUMBER"}});
  fake.set_connect_answer(2, FakeConnectAnswer{.number = ""});
  const std::pair<int, std::string> codes[] = {
      {1, "usbmuxd connect failed: bad command"},        {2, "usbmuxd connect failed: bad device"},
      {3, "usbmuxd connect failed: connection refused"}, {6, "usbmuxd connect failed: bad version"},
      {5, "unknown usbmuxd connect error code"},
  };
  for (const auto& [code, text] : codes)
    fake.set_connect_answer(
        static_cast<std::uint32_t>(100 + code),
        FakeConnectAnswer{.number = "<integer>" + std::to_string(code) + "</integer>"});

  asio::io_context io(1);
  run_coroutine(io, [&]() -> asio::awaitable<void> {
    for (const auto& [code, text] : codes) {
      auto refused =
          co_await usbmuxd_connect(folder.socket(), static_cast<std::uint32_t>(100 + code));
      EXPECT_FALSE(refused.has_value()) << code;
      if (!refused) {
        EXPECT_EQ(refused.error().text, text);
      }
    }
    auto missing = co_await usbmuxd_connect(folder.socket(), 2);
    EXPECT_FALSE(missing.has_value());
    if (!missing) {
      EXPECT_EQ(missing.error().kind, UsbmuxdErrorKind::missing_number);
    }

    // Past a successful reply the connection is the phone app's byte stream, nothing swallowed.
    auto stream = co_await usbmuxd_connect(folder.socket(), 1);
    EXPECT_TRUE(stream.has_value());
    if (!stream) co_return;
    std::string greeting;
    co_await asio::async_read_until(*stream, asio::dynamic_buffer(greeting), '\n',
                                    asio::use_awaitable);
    EXPECT_EQ(greeting, "phone OK\n");
    co_await asio::async_write(*stream, asio::buffer(std::string("ping")), asio::use_awaitable);
    std::string echo(4, '\0');
    co_await asio::async_read(*stream, asio::buffer(echo), asio::use_awaitable);
    EXPECT_EQ(echo, "ping");
  });
}

TEST(UsbmuxdClient, RefusesAnAbsurdReplyLength) {
  SocketFolder folder;
  FakeUsbmuxd fake(folder.socket());
  asio::io_context io(1);
  for (std::uint32_t length : {0xfffffff0u, 1024u * 1024u + 1u, 8u}) {
    fake.set_list_reply(testing_support::fake_usbmuxd_message("", length));
    run_coroutine(io, [&]() -> asio::awaitable<void> {
      auto connection = co_await open_usbmuxd(folder.socket());
      EXPECT_TRUE(connection.has_value());
      if (!connection) co_return;
      auto listed = co_await usbmuxd_list_devices(*connection);
      EXPECT_FALSE(listed.has_value());
      if (listed) co_return;
      EXPECT_EQ(listed.error().kind, UsbmuxdErrorKind::protocol);
      EXPECT_EQ(listed.error().text,
                "usbmuxd reply length " + std::to_string(length) + " is out of bounds");
    });
  }
}

TEST(UsbmuxdClient, MissingServiceIsAConnectionError) {
  SocketFolder folder;
  asio::io_context io(1);
  run_coroutine(io, [&]() -> asio::awaitable<void> {
    auto connection = co_await open_usbmuxd(folder.socket());
    EXPECT_FALSE(connection.has_value());
    if (connection) co_return;
    EXPECT_EQ(connection.error().kind, UsbmuxdErrorKind::connection);
    EXPECT_EQ(connection.error().text,
              "Could not connect to usbmuxd at " + folder.socket() + ": No such file or directory");
    auto too_long = co_await open_usbmuxd(std::string(200, 'x'));
    EXPECT_FALSE(too_long.has_value()) << "refused, not thrown";
  });
}

TEST(UsbmuxdClient, SocketPathFromTheEnvironment) {
  const std::string name(kUsbmuxdSocketVariable);
  ::unsetenv(name.c_str());
  EXPECT_EQ(usbmuxd_socket_path(), "/var/run/usbmuxd");
  ::setenv(name.c_str(), "", 1);
  EXPECT_EQ(usbmuxd_socket_path(), "/var/run/usbmuxd") << "empty counts as unset";
  ::setenv(name.c_str(), "/tmp/elsewhere.sock", 1);
  EXPECT_EQ(usbmuxd_socket_path(), "/tmp/elsewhere.sock");
  ::unsetenv(name.c_str());
}

}  // namespace
}  // namespace tessarix::cable
