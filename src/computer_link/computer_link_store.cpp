// Loading, checking and rewriting computer-links.json, and the list behind its two locks.
#include "computer_link/computer_link_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <set>
#include <utility>

#include "platform/data_protection.h"
#include "records/record_lists.h"
#include "runtime/files.h"
#include "state/config_folder.h"
#include "state/data_protection_codec.h"

namespace tessarix::computer_link {
namespace {

// inet_pton takes the text exactly as given: no white space, no port, no brackets, no zone.
bool is_ip_address(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

bool has_link(std::span<const records::StoredComputerLink> links, std::string_view id) {
  return std::ranges::any_of(links, [&](const auto& link) { return link.id == id; });
}

}  // namespace

ComputerLinkStore::ComputerLinkStore(std::optional<std::filesystem::path> path,
                                     std::vector<records::StoredComputerLink> links,
                                     std::optional<std::string> store_error,
                                     std::shared_ptr<platform::DataProtection> protection)
    : path_(std::move(path)),
      protection_(std::move(protection)),
      store_error_("computer store error", std::move(store_error)),
      links_("computer links", std::move(links)) {}

bool are_valid_computer_links(std::span<const records::StoredComputerLink> links) {
  if (links.size() > kMaxStoredComputerLinks) return false;
  std::set<std::string_view> seen;
  for (const auto& link : links) {
    if (link.id.empty() || !seen.insert(link.id).second) return false;
    if (link.token.size() < kMinComputerLinkTokenBytes) return false;
    if (link.fingerprint.size() != kComputerLinkFingerprintBytes) return false;
    if (!is_ip_address(link.address)) return false;
  }
  return true;
}

std::shared_ptr<ComputerLinkStore> load_computer_links(
    std::shared_ptr<platform::DataProtection> protection) {
  const auto refused = [&](std::optional<std::filesystem::path> path, std::string error) {
    return std::make_shared<ComputerLinkStore>(std::move(path),
                                               std::vector<records::StoredComputerLink>{},
                                               std::move(error), std::move(protection));
  };
  const auto folder = state::config_dir();
  if (!folder) return refused(std::nullopt, std::string(kStoreConfigDirUnavailable));
  auto path = *folder / records::kComputerLinksFileName;
  auto bytes = runtime::read_whole_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      return std::make_shared<ComputerLinkStore>(std::move(path),
                                                 std::vector<records::StoredComputerLink>{},
                                                 std::nullopt, std::move(protection));
    }
    return refused(std::move(path),
                   std::string(kSavedLinksUnreadable) + runtime::io_error_text(bytes.error()));
  }
  state::DataProtectionCodec codec(*protection);
  auto links = records::parse_computer_links_file(*bytes, codec);
  if (!links) {
    return refused(std::move(path), std::string(kSavedLinksUnreadable) + links.error().to_string());
  }
  if (!are_valid_computer_links(*links)) {
    return refused(std::move(path), std::string(kSavedLinksInvalid));
  }
  return std::make_shared<ComputerLinkStore>(std::move(path), *std::move(links), std::nullopt,
                                             std::move(protection));
}

std::expected<void, std::string> save_computer_links(
    const std::optional<std::filesystem::path>& path,
    std::span<const records::StoredComputerLink> links, platform::DataProtection& protection) {
  if (!path) return std::unexpected(std::string(runtime::kConfigDirUnavailable));
  if (!path->has_parent_path()) return std::unexpected(std::string(kInvalidComputerLinksPath));
  // The folder holds other computers' credentials: only its owner may look inside.
  if (auto made = runtime::make_private_folder(path->parent_path()); !made) {
    return std::unexpected(runtime::io_error_text(made.error()));
  }
  state::DataProtectionCodec codec(protection);
  auto bytes = records::write_computer_links_pretty(links, codec);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = runtime::write_file_atomically(*path, *bytes); !written) {
    return std::unexpected(runtime::io_error_text(written.error()));
  }
  return {};
}

std::optional<std::string> computer_store_error(const ComputerLinkStore& store) {
  return *store.store_error_.lock();
}

std::optional<records::StoredComputerLink> find_computer_link(const ComputerLinkStore& store,
                                                              std::string_view id) {
  auto links = store.links_.try_lock_unpoisoned();
  if (!links) return std::nullopt;
  const auto found = std::ranges::find_if(**links, [&](const auto& link) { return link.id == id; });
  if (found == (*links)->end()) return std::nullopt;
  return *found;
}

std::vector<records::StoredComputerLink> list_computer_links(const ComputerLinkStore& store) {
  return *store.links_.lock();
}

std::expected<std::vector<records::StoredComputerLink>, std::string> computer_links_snapshot(
    const ComputerLinkStore& store) {
  {
    auto error = store.store_error_.lock();
    if (*error) return std::unexpected(**error);
  }
  return list_computer_links(store);
}

std::expected<void, std::string> clear_computer_links(ComputerLinkStore& store) {
  auto error = store.store_error_.lock();
  auto links = store.links_.lock();
  if (auto saved = save_computer_links(store.path_, {}, *store.protection_); !saved) return saved;
  links->clear();
  error->reset();
  return {};
}

std::expected<void, std::string> remove_computer_link(ComputerLinkStore& store,
                                                      std::string_view id) {
  if (auto error = computer_store_error(store)) return std::unexpected(*std::move(error));
  auto links = store.links_.lock();
  if (!has_link(*links, id)) return std::unexpected(std::string(kLinkedComputerNotFound));
  std::vector<records::StoredComputerLink> kept = records::collect_links_except(*links, id);
  if (auto saved = save_computer_links(store.path_, kept, *store.protection_); !saved) {
    return saved;
  }
  *links = std::move(kept);
  return {};
}

bool has_room_for_computer_link(const ComputerLinkStore& store, std::string_view id) {
  auto links = store.links_.lock();
  return links->size() < kMaxStoredComputerLinks || has_link(*links, id);
}

std::expected<void, std::string> store_computer_link(ComputerLinkStore& store,
                                                     records::StoredComputerLink link) {
  auto links = store.links_.lock();
  std::vector<records::StoredComputerLink> next = *links;
  const auto same =
      std::ranges::find_if(next, [&](const auto& kept) { return kept.id == link.id; });
  // Checked again here, under the lock: two pairings may have passed the early check together.
  if (same == next.end() && next.size() >= kMaxStoredComputerLinks) {
    return std::unexpected(std::string(kComputerLinkLimitReached));
  }
  if (same != next.end()) {
    *same = std::move(link);
  } else {
    next.push_back(std::move(link));
  }
  if (auto saved = save_computer_links(store.path_, next, *store.protection_); !saved) {
    return saved;
  }
  *links = std::move(next);
  return {};
}

bool layout_has_only_linked_computers(const ComputerLinkStore& store,
                                      const records::ComputerLayout& layout) {
  auto links = store.links_.lock();
  return std::ranges::all_of(layout.computers,
                             [&](const auto& placement) { return has_link(*links, placement.id); });
}

}  // namespace tessarix::computer_link
