// The file forms of the computer-link records and the few named readers and writers around them;
// the records themselves are declared in the header.
#include "records/computer_link_records.h"

#include <utility>

namespace tessarix::records {

std::expected<std::vector<StoredComputerLink>, JsonError> parse_computer_links_file(
    std::string_view bytes, SecretCodec& secrets) {
  auto links = read_json_bytes<std::vector<StoredComputerLink>>(bytes);
  if (!links) return links;
  for (auto& link : *links) link.token = unprotect_or_plain(secrets, link.token);
  return links;
}

std::expected<std::string, std::string> write_computer_links_pretty(
    std::span<const StoredComputerLink> links, SecretCodec& secrets) {
  std::vector<StoredComputerLink> stored(links.begin(), links.end());
  for (auto& link : stored) {
    auto protected_token = secrets.protect(link.token);
    if (!protected_token) return std::unexpected(std::move(protected_token.error()));
    link.token = *std::move(protected_token);
  }
  return to_indented_json(stored);
}

std::expected<ComputerLayout, JsonError> parse_computer_layout_file(std::string_view bytes) {
  return read_json_bytes<ComputerLayout>(bytes);
}

std::string write_computer_layout_pretty(const ComputerLayout& layout) {
  return to_indented_json(layout);
}

std::expected<ComputerLayout, JsonError> read_computer_layout(const JsonValue& value) {
  return read_json_value<ComputerLayout>(value);
}

std::expected<ComputerLayout, JsonError> read_save_layout_argument(const JsonValue& value) {
  return read_json_value<ComputerLayout>(value);
}

std::string computer_layout_to_json(const ComputerLayout& layout) {
  return to_compact_json(layout);
}

JsonValue computer_layout_to_value(const ComputerLayout& layout) {
  return to_json_value(layout);
}

std::expected<DisplayTopology, JsonError> read_display_topology(const JsonValue& value) {
  return read_json_value<DisplayTopology>(value);
}

JsonValue display_topology_to_value(const DisplayTopology& topology) {
  return to_json_value(topology);
}

LinkedComputer linked_computer_of(const StoredComputerLink& link) {
  return LinkedComputer{link.id, link.name, link.address, link.fingerprint};
}

std::string linked_computer_to_json(const LinkedComputer& computer) {
  return to_compact_json(computer);
}

std::string linked_computers_to_json(std::span<const LinkedComputer> computers) {
  return to_compact_json(std::vector<LinkedComputer>(computers.begin(), computers.end()));
}

}  // namespace tessarix::records
