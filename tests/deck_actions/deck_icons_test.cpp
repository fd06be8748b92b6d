// The icon store (normalised 512 x 512 PNG, ids, the file and the asset entry, every failure
// text), the Base64 command body, the start-up load of deck-icons and the legacy 96 x 96 PNG.
#include "deck_actions/deck_icons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "images/test_pictures.h"
#include "server/server_state_fixture.h"
#include "state/companion_data.h"
#include "test_files.h"

namespace tessarix::deck_actions {
namespace {

using testing_support::Bytes;
using testing_support::Rgba;

images::DecodedImage decode(std::span<const std::uint8_t> bytes) {
  auto image = images::decode_image(bytes, images::DecodeLimits{});
  EXPECT_TRUE(image) << (image ? "" : image.error().message);
  return image ? std::move(*image) : images::DecodedImage{};
}

std::string base64_of(const Bytes& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = std::uint32_t{bytes[at]} << 16;
    if (left > 1) group |= std::uint32_t{bytes[at + 1]} << 8;
    if (left > 2) group |= bytes[at + 2];
    for (std::size_t i = 0; i < 4; ++i) {
      text += i <= left ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=';
    }
  }
  return text;
}

class DeckIconsTest : public server::testing::ServerStateTest {
 protected:
  std::filesystem::path icons() const { return folder_.path() / "config" / "deck-icons"; }

  std::expected<std::string, std::string> store(const Bytes& picture,
                                                std::optional<std::string_view> proposed = {}) {
    return store_custom_deck_icon(state(), picture, proposed);
  }

  // The stored file, checked to be what the asset map holds, decoded.
  images::DecodedImage stored(const std::string& id) {
    const std::string file = testing_support::contents_of(icons() / id);
    const auto data = state().state->lock();
    const auto found = data->icon_assets.find(id);
    EXPECT_NE(found, data->icon_assets.end()) << id;
    if (found == data->icon_assets.end()) return {};
    EXPECT_EQ(found->second.bytes, file);
    EXPECT_EQ(found->second.content_type, "image/png");
    return decode(images::bytes_of(file));
  }
};

TEST_F(DeckIconsTest, OnePixelFillsTheWholeIcon) {
  const Rgba colour{30, 144, 255, 255};
  const auto id = store(testing_support::png_of(testing_support::flat_picture(1, 1, colour)));
  ASSERT_TRUE(id) << id.error();
  const images::DecodedImage icon = stored(*id);
  ASSERT_EQ(icon.width, 512u);
  ASSERT_EQ(icon.height, 512u);
  for (std::uint32_t y = 0; y < 512; y += 17) {
    for (std::uint32_t x = 0; x < 512; x += 13) {
      ASSERT_EQ(testing_support::pixel_at(icon, x, y), colour) << x << "," << y;
    }
  }
  ASSERT_EQ(testing_support::pixel_at(icon, 511, 511), colour);
}

TEST_F(DeckIconsTest, WidePictureIsCentredOnTransparency) {
  const Rgba colour{200, 10, 10, 255};
  const auto id = store(testing_support::png_of(testing_support::flat_picture(1024, 256, colour)));
  ASSERT_TRUE(id) << id.error();
  const images::DecodedImage icon = stored(*id);
  // 512 x 128 at y = 192: rows 192..319 opaque, the rest clear.
  for (const auto& [row, opaque] : std::vector<std::pair<std::uint32_t, bool>>{{0, false},
                                                                               {191, false},
                                                                               {192, true},
                                                                               {255, true},
                                                                               {319, true},
                                                                               {320, false},
                                                                               {511, false}}) {
    for (const std::uint32_t x : {0u, 256u, 511u}) {
      const Rgba want = opaque ? colour : Rgba{0, 0, 0, 0};
      EXPECT_EQ(testing_support::pixel_at(icon, x, row), want) << x << "," << row;
    }
  }
}

TEST_F(DeckIconsTest, SideLimitIsFourThousandNinetySix) {
  const auto largest =
      store(testing_support::png_of(testing_support::flat_picture(4096, 4096, {1, 2, 3, 255})));
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(stored(*largest).width, 512u);
  for (const auto& [width, height] :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4097, 10}, {10, 4097}}) {
    const auto refused =
        store(testing_support::png_of(testing_support::flat_picture(width, height, {})));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "application icon dimensions are too large");
  }
  // A tiny file that only claims a huge canvas gets the same answer.
  const auto claim = store(testing_support::png_claiming(
      testing_support::png_of(testing_support::flat_picture(8, 8, {})), 60000, 60000));
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "application icon dimensions are too large");
}

TEST_F(DeckIconsTest, SamePictureSameIdAndEveryFormatIsAccepted) {
  const images::DecodedImage picture = testing_support::ramp_picture(40, 30);
  const auto first = store(testing_support::png_of(picture));
  const auto second = store(testing_support::png_of(picture));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size(), 37u);
  EXPECT_EQ(*first,
            digest_icon_id(images::bytes_of(testing_support::contents_of(icons() / *first))));
  EXPECT_EQ(testing_support::names_in(icons()), std::set<std::string>{*first});

  testing_support::GifPicture gif{.width = 2,
                                  .height = 2,
                                  .palette = {{9, 9, 9}},
                                  .indices = {0, 0, 0, 0},
                                  .transparent = -1,
                                  .interlaced = false};
  for (const Bytes& other :
       {testing_support::jpeg_of(picture), testing_support::webp_lossless_of(picture),
        testing_support::gif_of(gif)}) {
    const auto id = store(other);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(stored(*id).width, 512u);
  }
}

TEST_F(DeckIconsTest, BadProposalsFallBackToTheDigestId) {
  const Bytes png = testing_support::png_of(testing_support::flat_picture(3, 3, {5, 5, 5, 255}));
  const auto digest = store(png);
  ASSERT_TRUE(digest);
  const auto kept = store(png, "app-icon-custom-ab.png");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "app-icon-custom-ab.png");
  for (const std::string& proposal : std::vector<std::string>{
           "app-icon-../x.png", "app-icon-a/b.png", "app-icon-a\\b.png", "icon.png",
           "app-icon-x.jpg", "app-icon-x.png:stream", "app-icon-a:b.png",
           std::string("app-icon-\0.png", 14), "app-icon-\n.png", ""}) {
    const auto id = store(png, proposal);
    ASSERT_TRUE(id) << proposal;
    EXPECT_EQ(*id, *digest) << proposal;
  }
  EXPECT_EQ(testing_support::names_in(icons()),
            (std::set<std::string>{*digest, "app-icon-custom-ab.png"}));
}

TEST_F(DeckIconsTest, FailuresAnswerTheirTextAndChangeNothing) {
  const Bytes png = testing_support::png_of(testing_support::flat_picture(3, 3, {5, 5, 5, 255}));
  EXPECT_EQ(store(Bytes{}).error(), "application icon is empty or too large");
  EXPECT_EQ(store(Bytes(kMaxIconPictureBytes + 1, 0)).error(),
            "application icon is empty or too large");
  const auto garbage = store(Bytes{'G', 'I', 'F', '8', '9', 'a', 1});
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("application icon could not be decoded: GIF: "))
      << garbage.error();
  const auto text = store(Bytes{'h', 'e', 'l', 'l', 'o'});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("application icon could not be decoded: ")) << text.error();

  // The target name is taken by a folder: the rename fails, the folder is left as it was.
  std::filesystem::create_directories(icons() / digest_icon_id(images::bytes_of([&] {
                                        auto n = normalise_icon_picture(png);
                                        return testing_support::text_of(*n);
                                      }())) /
                                      "inside");
  const auto unsaved = store(png);
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().starts_with("could not save deck icon: ")) << unsaved.error();
  EXPECT_EQ(testing_support::names_in(icons()).size(), 1u);
  EXPECT_TRUE(state().state->lock()->icon_assets.empty());

  // deck-icons is a file: the folder cannot be made.
  std::filesystem::remove_all(icons());
  testing_support::put_file(icons(), "not a folder");
  const auto no_folder = store(png);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("could not create deck icon directory: "))
      << no_folder.error();

  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  ::unsetenv("TESSARIX_CONFIG_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  const auto no_config = store(png);
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
  EXPECT_EQ(no_config.error(), "configuration directory unavailable");
  EXPECT_TRUE(state().state->lock()->icon_assets.empty());
}

TEST_F(DeckIconsTest, Base64CommandBody) {
  // A picture whose PNG length is not a multiple of three, so that its Base64 needs padding.
  Bytes png;
  for (std::uint32_t width = 5; png.empty() || png.size() % 3 == 0; ++width) {
    png = testing_support::png_of(testing_support::ramp_picture(width, 4));
  }
  const std::string text = base64_of(png);
  const auto plain = store_custom_deck_icon_from_base64(state(), "  " + text + "\n", std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  const auto data_url =
      store_custom_deck_icon_from_base64(state(), "data:image/png;base64," + text, std::nullopt);
  ASSERT_TRUE(data_url) << data_url.error();
  EXPECT_EQ(*plain, *data_url);
  const auto proposed =
      store_custom_deck_icon_from_base64(state(), text, std::string_view("app-icon-custom-x.png"));
  EXPECT_EQ(proposed.value_or(""), "app-icon-custom-x.png");

  EXPECT_EQ(store_custom_deck_icon_from_base64(state(), "  ", std::nullopt).error(),
            "application icon is empty or too large");
  std::string unpadded = text;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  ASSERT_NE(unpadded, text);
  for (const std::string& bad :
       {unpadded, "data:image/jpeg;base64," + text, text + "A===", std::string("QQ==QQ=="),
        std::string("QR=="), std::string("Q!==")}) {
    const auto refused = store_custom_deck_icon_from_base64(state(), bad, std::nullopt);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("failed to decode icon base64: ")) << refused.error();
  }
}

TEST(StandardBase64, CanonicalFormsOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"QQ==", "A"},
                                         {"QUI=", "AB"},
                                         {"QUJD", "ABC"},
                                         {"+/8=", "\xfb\xff"},
                                         {"QR==", std::nullopt},
                                         {"QUJ=", std::nullopt},
                                         {"QQ=", std::nullopt},
                                         {"Q===", std::nullopt},
                                         {"=QQQ", std::nullopt},
                                         {"QQ==QUJD", std::nullopt},
                                         {"QU-D", std::nullopt},
                                         {"QU JD", std::nullopt}}) {
    const auto decoded = decode_standard_base64(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded) << c.text;
      continue;
    }
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
  }
}

TEST_F(DeckIconsTest, StartUpLoadTakesOnlyRegularIconFilesThatDecode) {
  std::filesystem::create_directories(icons() / "app-icon-y.png");
  const std::string png =
      testing_support::text_of(testing_support::png_of(testing_support::flat_picture(2, 2, {})));
  testing_support::put_file(icons() / "app-icon-good.png", png);
  testing_support::put_file(icons() / "app-icon-x.png", "this is text, not a picture");
  testing_support::put_file(icons() / "app-icon-x.PNG", png);
  testing_support::put_file(icons() / "notes.png", png);
  testing_support::put_file(folder_.path() / "outside.png", png);
  std::filesystem::create_symlink(folder_.path() / "outside.png", icons() / "app-icon-link.png");
  std::string oversized = png;
  oversized.resize(kMaxIconPictureBytes + 1, '\0');
  testing_support::put_file(icons() / "app-icon-big.png", oversized);

  std::map<std::string, state::IconAsset> assets;
  load_custom_icons(icons(), assets);
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets.begin()->first, "app-icon-good.png");
  EXPECT_EQ(assets.begin()->second.bytes, png);  // as stored, not re-encoded
  EXPECT_EQ(testing_support::contents_of(icons() / "app-icon-x.png"),
            "this is text, not a picture");

  std::map<std::string, state::IconAsset> none;
  load_custom_icons(icons() / "missing", none);
  EXPECT_TRUE(none.empty());
}

TEST_F(DeckIconsTest, ProgramStartReplacesTheListedIconsWithTheOnesThatDecode) {
  std::filesystem::create_directories(icons());
  // A JPEG under an icon name decodes; a file that only begins like a PNG does not.
  const std::string jpeg =
      testing_support::text_of(testing_support::jpeg_of(testing_support::ramp_picture(6, 4)));
  const std::string png =
      testing_support::text_of(testing_support::png_of(testing_support::flat_picture(2, 2, {})));
  testing_support::put_file(icons() / "app-icon-photo.png", jpeg);
  testing_support::put_file(icons() / "app-icon-broken.png", png.substr(0, 20));
  testing_support::put_file(icons() / "app-icon-good.png", png);
  // What a looser listing might have entered before.
  state().state->lock()->icon_assets["app-icon-broken.png"] =
      state::IconAsset{png.substr(0, 20), "image/png"};

  load_stored_custom_icons(state());
  {
    const auto data = state().state->lock();
    std::vector<std::string> names;
    for (const auto& [name, asset] : data->icon_assets) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"app-icon-good.png", "app-icon-photo.png"}));
    EXPECT_EQ(data->icon_assets.at("app-icon-photo.png").bytes, jpeg);
    EXPECT_EQ(data->icon_assets.at("app-icon-photo.png").content_type, "image/png");
  }

  // A folder that cannot be listed leaves the map empty.
  std::filesystem::remove_all(icons());
  testing_support::put_file(icons(), "not a folder");
  load_stored_custom_icons(state());
  EXPECT_TRUE(state().state->lock()->icon_assets.empty());
}

TEST_F(DeckIconsTest, IconFileReadKeepsToTheFolder) {
  std::filesystem::create_directories(icons());
  testing_support::put_file(icons() / "app-icon-a.png", "icon");
  testing_support::put_file(folder_.path() / "secret.png", "secret");
  std::filesystem::create_symlink(folder_.path() / "secret.png", icons() / "app-icon-link.png");
  std::filesystem::create_directories(icons() / "app-icon-dir.png");
  EXPECT_EQ(read_icon_file("app-icon-a.png").value_or(""), "icon");
  for (const std::string id : {"app-icon-link.png", "app-icon-dir.png", "app-icon-missing.png",
                               "app-icon-../secret.png", "app-icon-a.png:x.png"}) {
    EXPECT_FALSE(read_icon_file(id)) << id;
  }
}

TEST(LegacyPng, CoversThenCutsTheCentre) {
  // Three vertical bands 100 pixels wide; covering 96 x 96 scales to 288 x 96 and the cut
  // keeps the middle band only.
  images::DecodedImage bands = testing_support::flat_picture(300, 100, {255, 0, 0, 255});
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 100; x < 200; ++x)
      testing_support::set_pixel(bands, x, y, {0, 0, 255, 255});
  }
  const auto png = render_legacy_asset_png(testing_support::png_of(bands));
  ASSERT_TRUE(png);
  const images::DecodedImage legacy = decode(*png);
  ASSERT_EQ(legacy.width, 96u);
  ASSERT_EQ(legacy.height, 96u);
  for (const std::uint32_t x : {2u, 48u, 93u}) {
    const Rgba px = testing_support::pixel_at(legacy, x, 48);
    EXPECT_LE(px.r, 8) << x;
    EXPECT_GE(px.b, 247) << x;
  }

  // A long thin picture: only the cut is computed, and it is still 96 x 96.
  const auto thin = render_legacy_asset_png(
      testing_support::png_of(testing_support::flat_picture(4096, 1, {7, 7, 7, 255})));
  ASSERT_TRUE(thin);
  EXPECT_EQ(decode(*thin).width, 96u);

  EXPECT_FALSE(render_legacy_asset_png(images::bytes_of("bytes")));
  EXPECT_FALSE(render_legacy_asset_png({}));
}

}  // namespace
}  // namespace tessarix::deck_actions
