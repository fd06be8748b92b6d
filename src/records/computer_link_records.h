// The records of the computer link: a computer's displays, the arrangement of the linked
// computers, a stored link with its credential and the same link as the desktop window sees it,
// the input record that linked computers exchange, and the two files computer-links.json and
// computer-layout.json. What the values mean to the link (limits, geometry, pairing) is the link's.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/record.h"
#include "records/secret_codec.h"

namespace tessarix::records {

inline constexpr std::string_view kComputerLinksFileName = "computer-links.json";
inline constexpr std::string_view kComputerLayoutFileName = "computer-layout.json";

// One monitor of a computer. This computer writes "external" as the kind of each of its monitors;
// a reader takes any text.
struct DisplayMonitor {
  std::uint32_t id = 0;
  std::string kind;
  bool primary = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::uint64_t pixel_width = 0;
  std::uint64_t pixel_height = 0;

  friend bool operator==(const DisplayMonitor&, const DisplayMonitor&) = default;
};

// All displays of one computer. This computer always writes supportsMacosGestures false.
struct DisplayTopology {
  double width = 0;
  double height = 0;
  std::vector<DisplayMonitor> monitors;
  bool supports_macos_gestures = false;

  friend bool operator==(const DisplayTopology&, const DisplayTopology&) = default;
};

// One other computer in the arrangement, measured in units of this computer's area (this
// computer itself is never placed: it stands at 0, 0 with size 1 under the id "local").
struct ComputerPlacement {
  std::string id;
  std::string name;
  double x = 0;
  double y = 0;
  double width = 1.0;
  double height = 1.0;
  bool enabled = false;

  friend bool operator==(const ComputerPlacement&, const ComputerPlacement&) = default;
};

struct ComputerLayout {
  std::vector<ComputerPlacement> computers;

  friend bool operator==(const ComputerLayout&, const ComputerLayout&) = default;
};

// A link to another computer as this computer stores it. In memory the token is always the plain
// credential; only computer-links.json holds it protected. Nothing prints this record.
struct StoredComputerLink {
  std::string id;
  std::string name;
  std::string address;      // IPv4 or IPv6, without a port
  std::string fingerprint;  // SHA-256 of the pinned certificate, 64 hex characters
  std::string token;

  friend bool operator==(const StoredComputerLink&, const StoredComputerLink&) = default;
};

// A linked or nearby computer as the desktop window sees it: never a token.
struct LinkedComputer {
  std::string id;
  std::string name;
  std::string address;
  std::string fingerprint;

  friend bool operator==(const LinkedComputer&, const LinkedComputer&) = default;
};

// The input record that linked computers exchange, tagged by "type". Ranges are the injection's
// business; the reader only checks the forms (keycode 0..65535).
struct PointerInput {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointerInput&, const PointerInput&) = default;
};
struct ButtonInput {
  std::string button;
  bool down = false;
  friend bool operator==(const ButtonInput&, const ButtonInput&) = default;
};
struct ScrollInput {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const ScrollInput&, const ScrollInput&) = default;
};
struct KeyInput {
  std::string key;
  bool down = false;
  std::uint16_t keycode = 0;
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};
using Input = std::variant<PointerInput, ButtonInput, ScrollInput, KeyInput>;

template <>
inline constexpr auto record_of<DisplayMonitor> = record(
    "DisplayMonitor", field("id", &DisplayMonitor::id), field("kind", &DisplayMonitor::kind),
    field("primary", &DisplayMonitor::primary), field("x", &DisplayMonitor::x),
    field("y", &DisplayMonitor::y), field("width", &DisplayMonitor::width),
    field("height", &DisplayMonitor::height), field("pixelWidth", &DisplayMonitor::pixel_width),
    field("pixelHeight", &DisplayMonitor::pixel_height));

template <>
inline constexpr auto record_of<DisplayTopology> = record(
    "DisplayTopology", field("width", &DisplayTopology::width),
    field("height", &DisplayTopology::height), field("monitors", &DisplayTopology::monitors),
    field("supportsMacosGestures", &DisplayTopology::supports_macos_gestures).with_default());

template <>
inline constexpr auto record_of<ComputerPlacement> = record(
    "ComputerPlacement", field("id", &ComputerPlacement::id),
    field("name", &ComputerPlacement::name), field("x", &ComputerPlacement::x),
    field("y", &ComputerPlacement::y), field("width", &ComputerPlacement::width).with_default(),
    field("height", &ComputerPlacement::height).with_default(),
    field("enabled", &ComputerPlacement::enabled).with_default());

template <>
inline constexpr auto record_of<ComputerLayout> =
    record("ComputerLayout", field("computers", &ComputerLayout::computers).with_default());

template <>
inline constexpr auto record_of<StoredComputerLink> =
    record("StoredComputerLink", field("id", &StoredComputerLink::id),
           field("name", &StoredComputerLink::name), field("address", &StoredComputerLink::address),
           field("fingerprint", &StoredComputerLink::fingerprint),
           field("token", &StoredComputerLink::token));

template <>
inline constexpr auto record_of<LinkedComputer> = record(
    "LinkedComputer", field("id", &LinkedComputer::id), field("name", &LinkedComputer::name),
    field("address", &LinkedComputer::address), field("fingerprint", &LinkedComputer::fingerprint));

// The variants carry these names so that reader errors call them "struct variant Input::Pointer".
template <>
inline constexpr auto record_of<PointerInput> = record("variant Input::Pointer",
                                                       field("x", &PointerInput::x),
                                                       field("y", &PointerInput::y));
template <>
inline constexpr auto record_of<ButtonInput> = record("variant Input::Button",
                                                      field("button", &ButtonInput::button),
                                                      field("down", &ButtonInput::down));
template <>
inline constexpr auto record_of<ScrollInput> = record("variant Input::Scroll",
                                                      field("dx", &ScrollInput::dx),
                                                      field("dy", &ScrollInput::dy));
template <>
inline constexpr auto record_of<KeyInput> = record("variant Input::Key",
                                                   field("key", &KeyInput::key),
                                                   field("down", &KeyInput::down),
                                                   field("keycode", &KeyInput::keycode));
template <>
inline constexpr auto tagged_of<Input> = tagged("Input", "type",
                                                {"computer.pointer", "computer.button",
                                                 "computer.scroll", "computer.key"});

// ---- computer-links.json ----------------------------------------------------------------------

// The whole file: one array of links. Each token is unprotected as it is read; a token that does
// not unprotect is taken as written (files stored with plain tokens still read and connect).
std::expected<std::vector<StoredComputerLink>, JsonError> parse_computer_links_file(
    std::string_view bytes, SecretCodec& secrets);

// The complete indented bytes of computer-links.json, each token protected, for
// write_file_atomically. A token that cannot be protected fails the whole write with the codec's
// sentence; the plain token is never written instead.
std::expected<std::string, std::string> write_computer_links_pretty(
    std::span<const StoredComputerLink> links, SecretCodec& secrets);

// ---- computer-layout.json and the layout elsewhere ---------------------------------------------

std::expected<ComputerLayout, JsonError> parse_computer_layout_file(std::string_view bytes);
std::string write_computer_layout_pretty(const ComputerLayout& layout);

// From a message of a linked computer; errors carry no position.
std::expected<ComputerLayout, JsonError> read_computer_layout(const JsonValue& value);
// The argument `next` of save_computer_layout; the shell reports an error as an argument error.
std::expected<ComputerLayout, JsonError> read_save_layout_argument(const JsonValue& value);
// The reply of computer_layout and save_computer_layout: keys in declared order.
std::string computer_layout_to_json(const ComputerLayout& layout);
// The layout member of messages between linked computers: keys in byte order.
JsonValue computer_layout_to_value(const ComputerLayout& layout);

// ---- topologies
// ----------------------------------------------------------------------------------

std::expected<DisplayTopology, JsonError> read_display_topology(const JsonValue& value);
JsonValue display_topology_to_value(const DisplayTopology& topology);

// ---- links shown to the desktop window
// ------------------------------------------------------------

// The four public members of a stored link; the token stays behind.
LinkedComputer linked_computer_of(const StoredComputerLink& link);
// The reply of pair_computer.
std::string linked_computer_to_json(const LinkedComputer& computer);
// The replies of discover_nearby_computers and computer_links.
std::string linked_computers_to_json(std::span<const LinkedComputer> computers);

}  // namespace tessarix::records
