// The custom deck icons: a picture normalised into a 512 x 512 PNG, kept in the folder deck-icons
// under its icon id and entered in the state's asset map; the start-up load of that folder; the
// name rules for icon files; and the 96 x 96 PNG of any asset for the legacy client kind. Which
// button shows which icon is the deck's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_codec.h"
#include "state/companion_data.h"
#include "state/companion_state.h"

namespace tessarix::deck_actions {

inline constexpr std::string_view kIconIdPrefix = "app-icon-";
inline constexpr std::string_view kIconIdSuffix = ".png";
// Hex digits of the picture's SHA-256 in a digest id: "app-icon-" + 24 + ".png", 37 in all.
inline constexpr std::size_t kIconDigestDigits = 24;
inline constexpr std::uint32_t kStoredIconSide = 512;
inline constexpr std::uint32_t kLegacyIconSide = 96;
// A picture handed to the store, and an icon file read from the folder, is at most this long.
inline constexpr std::size_t kMaxIconPictureBytes = 8 * 1024 * 1024;
inline constexpr std::uint32_t kMaxIconPictureSide = 4096;
inline constexpr std::string_view kIconContentType = "image/png";
// The data-URL prefix that the web interface may put before the Base64 text; only this exact
// one is removed.
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

inline constexpr std::string_view kIconEmptyOrTooLarge = "application icon is empty or too large";
inline constexpr std::string_view kIconNotDecoded = "application icon could not be decoded: ";
inline constexpr std::string_view kIconDimensionsTooLarge =
    "application icon dimensions are too large";
inline constexpr std::string_view kIconNotEncoded = "application icon could not be encoded: ";
inline constexpr std::string_view kIconFolderNotCreated = "could not create deck icon directory: ";
inline constexpr std::string_view kIconNotSaved = "could not save deck icon: ";
inline constexpr std::string_view kIconBase64Invalid = "failed to decode icon base64: ";

// The limits every icon decode runs under: 4096 pixels a side, checked on the header.
images::DecodeLimits icon_decode_limits();

// Whether `name` may name a file of deck-icons: "app-icon-" ... ".png", and none of "/", "\",
// "..", ":" (an NTFS stream), NUL or another control character. Applied to a proposed id and to
// the asset route's identifier before it touches the disk.
bool is_icon_file_name(std::string_view name);

// "app-icon-" + the first 24 lower-case hex digits of SHA-256 over `png` + ".png".
std::string digest_icon_id(std::span<const std::uint8_t> png);

// The picture (PNG, JPEG, WebP or GIF, told by its content) scaled to fit 512 x 512 with its
// aspect ratio kept, centred on a transparent 512 x 512 canvas and encoded as PNG; the error is
// the store's text.
std::expected<std::vector<std::uint8_t>, std::string> normalise_icon_picture(
    std::span<const std::uint8_t> picture);

// The folder deck-icons of the configuration folder; none without a configuration folder.
std::optional<std::filesystem::path> deck_icons_dir();

// Stores the picture as an icon and answers its id: the proposed id when it passes the name
// rules, else the digest id (a bad proposal is not an error). The file is written atomically
// before the asset map is touched, so a failure leaves folder and map as they were. Runs on the
// caller's thread; takes the state lock only to enter the asset.
std::expected<std::string, std::string> store_custom_deck_icon(
    const state::CompanionState& state, std::span<const std::uint8_t> picture,
    std::optional<std::string_view> proposed_id);

// The body of the desktop command `store_custom_deck_icon`: `base64_png` trimmed, the exact
// prefix "data:image/png;base64," removed, the rest decoded as padded standard Base64, then
// stored as above.
std::expected<std::string, std::string> store_custom_deck_icon_from_base64(
    const state::CompanionState& state, std::string_view base64_png,
    std::optional<std::string_view> preferred_id);

// The application picker's store: always the digest id.
std::expected<std::string, std::string> store_picked_app_icon(
    const state::CompanionState& state, std::span<const std::uint8_t> picture);

// Padded standard Base64 (RFC 4648 alphabet) in its canonical form; the error is the reason.
std::expected<std::vector<std::uint8_t>, std::string> decode_standard_base64(std::string_view text);

// The start-up load: every regular file (not a link, not a folder) of `folder` whose name begins
// "app-icon-" and ends ".png", of at most 8 MiB, whose bytes decode as a picture, is entered in
// `assets` as it is (not re-encoded). Anything else is skipped silently; files are never changed.
void load_custom_icons(const std::filesystem::path& folder,
                       std::map<std::string, state::IconAsset>& assets);

// The program's start-up load: the state's asset map becomes what load_custom_icons finds in
// deck_icons_dir(), and stays empty without a configuration folder or when the folder cannot be
// listed. The files are read before the state lock is taken. Called once at start, before any
// upload or artwork enters the map (whatever it held is replaced).
void load_stored_custom_icons(const state::CompanionState& state);

// The asset route's read of an icon file: none unless `id` passes the name rules and
// deck-icons/{id} is a regular file (a symbolic link is not followed) of at most 8 MiB.
std::optional<std::string> read_icon_file(std::string_view id);

// The 96 x 96 PNG of any picture for the legacy client kind: scaled with the Lanczos filter
// (radius 3) to cover 96 x 96, centre cut. None for bytes that are not a decodable picture.
// Blocking (run it off the network threads); touches no shared state.
std::optional<std::vector<std::uint8_t>> render_legacy_asset_png(
    std::span<const std::uint8_t> bytes);

}  // namespace tessarix::deck_actions
