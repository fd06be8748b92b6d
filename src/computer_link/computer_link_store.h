// The computers this one is linked with, as kept in computer-links.json: the checks a loaded file
// must pass, the in-memory list the whole computer link reads, and the whole-file writes
// that change it. Pairing decides what to store and the link sessions what to do with a link;
// the file's bytes (and the protection of each token) are the records' business.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/computer_link_records.h"
#include "runtime/named_lock.h"

namespace tessarix::platform {
class DataProtection;
}

namespace tessarix::computer_link {

inline constexpr std::size_t kMaxStoredComputerLinks = 5;
// A token that another computer issued is never shorter; a shorter one was damaged or forged.
inline constexpr std::size_t kMinComputerLinkTokenBytes = 32;
inline constexpr std::size_t kComputerLinkFingerprintBytes = 64;  // SHA-256 in hex

// The store's remembered error; a save without a folder answers the runtime's lower-case text.
inline constexpr std::string_view kStoreConfigDirUnavailable =
    "Configuration directory unavailable";
inline constexpr std::string_view kSavedLinksUnreadable = "Saved computer links cannot be read: ";
inline constexpr std::string_view kSavedLinksInvalid =
    "Saved computer links contain invalid records";
inline constexpr std::string_view kInvalidComputerLinksPath = "invalid computer links path";
inline constexpr std::string_view kLinkedComputerNotFound = "Linked computer not found";
inline constexpr std::string_view kComputerLinkLimitReached = "You can link up to 5 computers";

// Built once at start and shared for the life of the process. While `store_error` holds a text
// the list is empty, and pairing and unlinking answer that text until the store is cleared.
// Lock order: "computer store error" before "computer links", never the other way round.
class ComputerLinkStore {
 public:
  ComputerLinkStore(std::optional<std::filesystem::path> path,
                    std::vector<records::StoredComputerLink> links,
                    std::optional<std::string> store_error,
                    std::shared_ptr<platform::DataProtection> protection);
  ComputerLinkStore(const ComputerLinkStore&) = delete;
  ComputerLinkStore& operator=(const ComputerLinkStore&) = delete;

  // computer-links.json in the configuration folder; none without a folder.
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  friend std::optional<std::string> computer_store_error(const ComputerLinkStore& store);
  friend std::optional<records::StoredComputerLink> find_computer_link(
      const ComputerLinkStore& store, std::string_view id);
  friend std::vector<records::StoredComputerLink> list_computer_links(
      const ComputerLinkStore& store);
  friend std::expected<std::vector<records::StoredComputerLink>, std::string>
  computer_links_snapshot(const ComputerLinkStore& store);
  friend std::expected<void, std::string> clear_computer_links(ComputerLinkStore& store);
  friend std::expected<void, std::string> remove_computer_link(ComputerLinkStore& store,
                                                               std::string_view id);
  friend bool has_room_for_computer_link(const ComputerLinkStore& store, std::string_view id);
  friend std::expected<void, std::string> store_computer_link(ComputerLinkStore& store,
                                                              records::StoredComputerLink link);
  friend bool layout_has_only_linked_computers(const ComputerLinkStore& store,
                                               const records::ComputerLayout& layout);

  const std::optional<std::filesystem::path> path_;
  const std::shared_ptr<platform::DataProtection> protection_;
  mutable runtime::NamedLock<std::optional<std::string>> store_error_;
  mutable runtime::NamedLock<std::vector<records::StoredComputerLink>> links_;
};

// The checks a loaded file passes as a whole: at most five links; each with an id that is not
// empty and not seen before, a token of at least 32 bytes, a fingerprint of exactly 64 bytes and
// an address that reads, untrimmed, as an IPv4 or IPv6 address (so no port and no brackets).
// Names and the fingerprint's characters are not checked.
bool are_valid_computer_links(std::span<const records::StoredComputerLink> links);

// Reads computer-links.json from the configuration folder. Never fails: a missing file is an
// empty list; anything else that goes wrong leaves an empty list with the reason in the store's
// error. Tokens come back plain; `protection` protects them again at every save.
std::shared_ptr<ComputerLinkStore> load_computer_links(
    std::shared_ptr<platform::DataProtection> protection);

// Writes the whole list in place of the file (mode 0600, each token protected), making the
// folder first when it is missing. Answers kConfigDirUnavailable without a path.
std::expected<void, std::string> save_computer_links(
    const std::optional<std::filesystem::path>& path,
    std::span<const records::StoredComputerLink> links, platform::DataProtection& protection);

// The remembered load error, for pairing's first check.
std::optional<std::string> computer_store_error(const ComputerLinkStore& store);

// A copy of the link whose id equals `id` byte for byte. A broken lock answers none rather than
// stopping the program: the callers treat an unknown computer as not linked.
std::optional<records::StoredComputerLink> find_computer_link(const ComputerLinkStore& store,
                                                              std::string_view id);
std::vector<records::StoredComputerLink> list_computer_links(const ComputerLinkStore& store);
// The list, or the remembered error in its place.
std::expected<std::vector<records::StoredComputerLink>, std::string> computer_links_snapshot(
    const ComputerLinkStore& store);

// Writes an empty list and forgets the remembered error: the only way out of a broken file.
std::expected<void, std::string> clear_computer_links(ComputerLinkStore& store);
// Writes the list without that link; the file is not touched for an unknown id.
std::expected<void, std::string> remove_computer_link(ComputerLinkStore& store,
                                                      std::string_view id);

// Pairing's early check: a link with that id may be stored (a re-pairing always may).
bool has_room_for_computer_link(const ComputerLinkStore& store, std::string_view id);
// Pairing's store: replaces the link with the same id in place, or appends while fewer than five
// are stored; the list in memory changes only once the file was written.
std::expected<void, std::string> store_computer_link(ComputerLinkStore& store,
                                                     records::StoredComputerLink link);

// True when every placement of the arrangement names a stored link (so always for an empty one,
// and never otherwise while nothing is stored).
bool layout_has_only_linked_computers(const ComputerLinkStore& store,
                                      const records::ComputerLayout& layout);

}  // namespace tessarix::computer_link
