// The icon store, its start-up load, the icon file read of the asset route and the legacy
// re-encode. The pixels themselves are the images library's work.
#include "deck_actions/deck_icons.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <utility>

#include "runtime/ascii_text.h"
#include "runtime/files.h"
#include "runtime/random.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/stored_state.h"

namespace tessarix::deck_actions {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The value of a Base64 symbol, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_text(char c, std::size_t offset) {
  return "symbol " + std::to_string(static_cast<unsigned char>(c)) + " at offset " +
         std::to_string(offset);
}

// The size the picture is scaled to so that it fits (factor below 1) or covers (above) `side`.
images::ImageSize scaled_size(const images::DecodedImage& image, double factor) {
  const auto side = [factor](std::uint32_t length) {
    return static_cast<std::uint32_t>(
        std::max<long>(1, std::lround(static_cast<double>(length) * factor)));
  };
  return images::ImageSize{side(image.width), side(image.height)};
}

std::expected<std::string, std::string> store_normalised(const state::CompanionState& state,
                                                         std::span<const std::uint8_t> picture,
                                                         std::optional<std::string_view> proposed) {
  auto png = normalise_icon_picture(picture);
  if (!png) return std::unexpected(png.error());
  const std::string id =
      proposed && is_icon_file_name(*proposed) ? std::string(*proposed) : digest_icon_id(*png);

  const auto folder = deck_icons_dir();
  if (!folder) return std::unexpected(std::string(runtime::kConfigDirUnavailable));
  // The configuration folder above it is made private first when it is missing.
  if (auto made = runtime::make_private_folder(*folder); !made) {
    return std::unexpected(std::string(kIconFolderNotCreated) +
                           runtime::io_error_text(made.error()));
  }
  std::string bytes = text_of(*png);
  if (auto written = runtime::write_file_atomically(*folder / id, bytes); !written) {
    return std::unexpected(std::string(kIconNotSaved) + runtime::io_error_text(written.error()));
  }
  state.state->lock()->icon_assets.insert_or_assign(
      id, state::IconAsset{std::move(bytes), std::string(kIconContentType)});
  return id;
}

}  // namespace

images::DecodeLimits icon_decode_limits() {
  return images::DecodeLimits{kMaxIconPictureSide, kMaxIconPictureSide,
                              std::uint64_t{kMaxIconPictureSide} * kMaxIconPictureSide * 4};
}

bool is_icon_file_name(std::string_view name) {
  if (name.size() < kIconIdPrefix.size() || !name.starts_with(kIconIdPrefix) ||
      !name.ends_with(kIconIdSuffix)) {
    return false;
  }
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), is_control_byte);
}

std::string digest_icon_id(std::span<const std::uint8_t> png) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 over a memory buffer fails only when OpenSSL cannot allocate its context.
  if (EVP_Digest(png.data(), png.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    length = 0;
  }
  const std::string hex = runtime::to_lower_hex(std::span(digest.data(), length));
  return std::string(kIconIdPrefix) + hex.substr(0, kIconDigestDigits) + std::string(kIconIdSuffix);
}

std::expected<std::vector<std::uint8_t>, std::string> normalise_icon_picture(
    std::span<const std::uint8_t> picture) {
  if (picture.empty() || picture.size() > kMaxIconPictureBytes) {
    return std::unexpected(std::string(kIconEmptyOrTooLarge));
  }
  auto decoded = images::decode_image(picture, icon_decode_limits());
  if (!decoded) {
    // The side limit is enforced on the header, before the pixels are decoded.
    if (decoded.error().failure == images::DecodeFailure::too_large) {
      return std::unexpected(std::string(kIconDimensionsTooLarge));
    }
    return std::unexpected(std::string(kIconNotDecoded) + decoded.error().message);
  }
  const double factor = std::min(static_cast<double>(kStoredIconSide) / decoded->width,
                                 static_cast<double>(kStoredIconSide) / decoded->height);
  const images::ImageSize fitted = scaled_size(*decoded, factor);
  images::DecodedImage scaled = fitted.width == decoded->width && fitted.height == decoded->height
                                    ? std::move(*decoded)
                                    : images::resize_image(*decoded, fitted.width, fitted.height,
                                                           images::ResizeFilter::lanczos3);
  std::vector<std::uint8_t>().swap(decoded->rgba);  // the full-size pixels are done with
  const images::DecodedImage canvas = images::place_on_canvas(
      scaled, kStoredIconSide, kStoredIconSide, (kStoredIconSide - scaled.width) / 2,
      (kStoredIconSide - scaled.height) / 2);
  auto png = images::encode_png(canvas);
  if (!png) return std::unexpected(std::string(kIconNotEncoded) + png.error());
  return png;
}

std::optional<std::filesystem::path> deck_icons_dir() {
  const auto folder = state::config_dir();
  if (!folder) return std::nullopt;
  return *folder / state::kDeckIconsFolderName;
}

std::expected<std::string, std::string> store_custom_deck_icon(
    const state::CompanionState& state, std::span<const std::uint8_t> picture,
    std::optional<std::string_view> proposed_id) {
  return store_normalised(state, picture, proposed_id);
}

std::expected<std::string, std::string> store_custom_deck_icon_from_base64(
    const state::CompanionState& state, std::string_view base64_png,
    std::optional<std::string_view> preferred_id) {
  std::string_view text = runtime::trim_ascii_space(base64_png);
  if (text.starts_with(kPngDataUrlPrefix)) text.remove_prefix(kPngDataUrlPrefix.size());
  auto picture = decode_standard_base64(text);
  if (!picture) return std::unexpected(std::string(kIconBase64Invalid) + picture.error());
  return store_normalised(state, *picture, preferred_id);
}

std::expected<std::string, std::string> store_picked_app_icon(
    const state::CompanionState& state, std::span<const std::uint8_t> picture) {
  return store_normalised(state, picture, std::nullopt);
}

std::expected<std::vector<std::uint8_t>, std::string> decode_standard_base64(
    std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid length or padding"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::uint32_t group = 0;
    int symbols = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      if (c == '=') {
        // Padding only fills the last one or two places of the last group.
        const bool padding_place = last && i >= 2 && (i == 3 || text[at + 3] == '=');
        if (!padding_place) return std::unexpected("invalid padding " + symbol_text(c, at + i));
        continue;
      }
      const int value = base64_value(c);
      if (value < 0) return std::unexpected("invalid " + symbol_text(c, at + i));
      // A symbol after padding has started is refused by the check above for '=' in place 2.
      group |= static_cast<std::uint32_t>(value) << (18 - 6 * i);
      ++symbols;
    }
    const int produced = symbols == 4 ? 3 : symbols == 3 ? 2 : 1;
    // The canonical form leaves the bits below the last byte zero.
    const std::uint32_t unused_mask = produced == 3 ? 0 : produced == 2 ? 0xFF : 0xFFFF;
    if ((group & unused_mask) != 0) {
      const std::size_t offset = at + static_cast<std::size_t>(symbols) - 1;
      return std::unexpected("invalid last " + symbol_text(text[offset], offset));
    }
    for (int i = 0; i < produced; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * i)));
    }
  }
  return bytes;
}

void load_custom_icons(const std::filesystem::path& folder,
                       std::map<std::string, state::IconAsset>& assets) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (auto entry = entries; entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    if (error) return;  // the listing broke off: what was read so far stays
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(kIconIdPrefix) || !name.ends_with(kIconIdSuffix)) continue;
    std::error_code entry_error;
    // symlink_status: a link is skipped, never followed out of the folder.
    if (!std::filesystem::is_regular_file(entry->symlink_status(entry_error)) || entry_error) {
      continue;
    }
    const auto size = entry->file_size(entry_error);
    if (entry_error || size > kMaxIconPictureBytes) continue;
    auto bytes = runtime::read_whole_file(entry->path(), kMaxIconPictureBytes);
    if (!bytes) continue;
    if (!images::decode_image(images::bytes_of(*bytes), icon_decode_limits())) continue;
    assets.insert_or_assign(name,
                            state::IconAsset{std::move(*bytes), std::string(kIconContentType)});
  }
}

void load_stored_custom_icons(const state::CompanionState& state) {
  std::map<std::string, state::IconAsset> assets;
  if (const auto folder = deck_icons_dir()) {
    // Icons whose save an earlier run did not finish.
    (void)runtime::remove_orphaned_temporaries(*folder);
    load_custom_icons(*folder, assets);
  }
  state.state->lock()->icon_assets = std::move(assets);
}

std::optional<std::string> read_icon_file(std::string_view id) {
  if (!is_icon_file_name(id)) return std::nullopt;
  const auto folder = deck_icons_dir();
  if (!folder) return std::nullopt;
  const auto path = *folder / std::string(id);
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxIconPictureBytes) return std::nullopt;
  // A file that grew past the limit between the two looks is not served either.
  auto bytes = runtime::read_whole_file(path, kMaxIconPictureBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::vector<std::uint8_t>> render_legacy_asset_png(
    std::span<const std::uint8_t> bytes) {
  const auto decoded = images::decode_image(bytes, icon_decode_limits());
  if (!decoded) return std::nullopt;
  const double factor = std::max(static_cast<double>(kLegacyIconSide) / decoded->width,
                                 static_cast<double>(kLegacyIconSide) / decoded->height);
  images::ImageSize covering = scaled_size(*decoded, factor);
  // Rounding can only lose a pixel through floating-point error; the cut needs the full side.
  covering.width = std::max(covering.width, kLegacyIconSide);
  covering.height = std::max(covering.height, kLegacyIconSide);
  // Only the centre window of the scaled picture is computed: a long thin picture scaled to
  // cover would otherwise be many megapixels for one 96 x 96 cut.
  const images::DecodedImage window = images::resize_window(
      *decoded, covering, (covering.width - kLegacyIconSide) / 2,
      (covering.height - kLegacyIconSide) / 2, images::ImageSize{kLegacyIconSide, kLegacyIconSide},
      images::ResizeFilter::lanczos3);
  auto png = images::encode_png(window);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace tessarix::deck_actions
