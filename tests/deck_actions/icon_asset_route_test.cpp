// The asset routes over icon files, through the companion router: the name and no-link rules of
// the disk read, and the legacy 96 x 96 re-encode of what the asset map holds.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/field.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "deck_actions/deck_icons.h"
#include "images/image_codec.h"
#include "images/test_pictures.h"
#include "runtime/blocking_pool.h"
#include "server/companion_server.h"
#include "server/server_state_fixture.h"
#include "state/companion_data.h"
#include "test_files.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

class IconAssetRouteTest : public testing::ServerStateTest {
 protected:
  static HttpRequest request_for(const std::string& target) {
    HttpRequest request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:4177");
    request.prepare_payload();
    return request;
  }

  std::future<HttpResponse> start(const BoundRouter& router, const std::string& target) {
    return asio::co_spawn(
        context_,
        router.handle(request_for(target), ip::tcp::endpoint(ip::make_address("127.0.0.1"), 5)),
        asio::use_future);
  }

  HttpResponse get(const std::string& target) {
    if (!router_) router_ = std::make_unique<BoundRouter>(build_companion_router(), state());
    auto future = start(*router_, target);
    context_.restart();
    // The re-encode's job holds work on the context, so run() returns only once it answered.
    context_.run();
    return future.get();
  }

  static images::DecodedImage decode(const std::string& bytes) {
    auto image = images::decode_image(images::bytes_of(bytes), images::DecodeLimits{});
    EXPECT_TRUE(image) << (image ? "" : image.error().message);
    return image ? std::move(*image) : images::DecodedImage{};
  }

  static std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }

  std::filesystem::path icons() const { return folder_.path() / "config" / "deck-icons"; }

  asio::io_context context_;
  std::unique_ptr<BoundRouter> router_;
};

TEST_F(IconAssetRouteTest, DiskReadFollowsNoLinkAndNoStreamName) {
  pair_device("token-B");
  std::filesystem::create_directories(icons());
  testing_support::put_file(folder_.path() / "secret.png", "secret");
  std::filesystem::create_symlink(folder_.path() / "secret.png", icons() / "app-icon-link.png");
  testing_support::put_file(icons() / "app-icon-a:b.png", "named with a colon");
  std::filesystem::create_directories(icons() / "app-icon-dir.png");
  for (const std::string id :
       {"app-icon-link.png", "app-icon-a%3Ab.png", "app-icon-dir.png", "app-icon-%00.png"}) {
    const auto response = get("/assets/" + id + "?token=token-B");
    EXPECT_EQ(response.result(), http::status::not_found) << id;
    EXPECT_EQ(response.body(), R"({"error":"asset_not_found"})") << id;
  }
  EXPECT_TRUE(state().state->lock()->icon_assets.empty());
}

TEST_F(IconAssetRouteTest, StoredIconComesBackAsA96PngOfIt) {
  pair_device("token-B");
  // 200 x 100 covers 96 x 96 at 192 x 96; the cut keeps columns 48..143 of that.
  const auto id = deck_actions::store_custom_deck_icon(
      state(), testing_support::png_of(testing_support::ramp_picture(200, 100)), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  const std::string stored = state().state->lock()->icon_assets.at(*id).bytes;

  const auto response = get("/assets/" + *id + "/blackberry?token=token-B");
  ASSERT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response[http::field::content_type], "image/png");
  EXPECT_EQ(response[http::field::cache_control], "private, max-age=86400");
  const auto expected = deck_actions::render_legacy_asset_png(images::bytes_of(stored));
  ASSERT_TRUE(expected);
  EXPECT_EQ(response.body(), text_of(*expected));
  const images::DecodedImage legacy = decode(response.body());
  EXPECT_EQ(legacy.width, 96u);
  EXPECT_EQ(legacy.height, 96u);
  // The conversion runs again on every request and leaves the stored asset as it was.
  EXPECT_EQ(get("/assets/" + *id + "/blackberry?token=token-B").body(), response.body());
  EXPECT_EQ(state().state->lock()->icon_assets.at(*id).bytes, stored);
}

TEST_F(IconAssetRouteTest, LegacyRouteServesOnlyWhatTheCacheHolds) {
  pair_device("token-B");
  const std::string id = "app-icon-0123456789abcdef01234567.png";
  std::filesystem::create_directories(icons());
  testing_support::put_file(
      icons() / id,
      testing_support::text_of(testing_support::png_of(testing_support::ramp_picture(50, 100))));
  const std::string legacy = "/assets/" + id + "/blackberry?token=token-B";
  EXPECT_EQ(get(legacy).result(), http::status::not_found);
  EXPECT_EQ(get("/assets/" + id + "?token=token-B").result(), http::status::ok);
  const auto after = get(legacy);
  ASSERT_EQ(after.result(), http::status::ok);
  const images::DecodedImage picture = decode(after.body());
  EXPECT_EQ(picture.width, 96u);
  EXPECT_EQ(picture.height, 96u);
}

TEST_F(IconAssetRouteTest, LegacyRouteRefusals) {
  pair_device("token-B");
  std::filesystem::create_directories(icons());
  const std::string picture =
      testing_support::text_of(testing_support::png_of(testing_support::ramp_picture(8, 8)));
  testing_support::put_file(icons() / "app-icon-x.PNG", picture);
  state().state->lock()->icon_assets["artwork-0123456789abcdef"] =
      state::IconAsset{"not a picture", "image/jpeg"};
  const auto id = deck_actions::store_custom_deck_icon(
      state(), testing_support::png_of(testing_support::ramp_picture(8, 8)), std::nullopt);
  ASSERT_TRUE(id) << id.error();

  struct Case {
    std::string target;
    http::status status;
  };
  const std::vector<Case> cases = {
      {"/assets/" + *id + "/blackberry", http::status::unauthorized},
      {"/assets/" + *id + "/blackberry?token=token-C", http::status::unauthorized},
      {"/assets/app-icon-..%2Fevil.png/blackberry?token=token-B", http::status::not_found},
      {"/assets/app-icon-x.PNG/blackberry?token=token-B", http::status::not_found},
      {"/assets/icon.png/blackberry?token=token-B", http::status::not_found},
      {"/assets/builtin:play/blackberry?token=token-B", http::status::not_found},
      {"/assets/artwork-0123456789abcdef/blackberry?token=token-B",
       http::status::unsupported_media_type},
  };
  for (const Case& c : cases) {
    const auto response = get(c.target);
    EXPECT_EQ(response.result(), c.status) << c.target;
    EXPECT_TRUE(response.body().empty()) << c.target;
    EXPECT_EQ(response.count(http::field::content_type), 0u) << c.target;
  }
  // Nothing was read from the disk into the cache.
  EXPECT_EQ(state().state->lock()->icon_assets.size(), 2u);
}

TEST_F(IconAssetRouteTest, ConversionWaitsForTheWiringsPool) {
  pair_device("token-B");
  const auto id = deck_actions::store_custom_deck_icon(
      state(), testing_support::png_of(testing_support::ramp_picture(120, 40)), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  tessarix::runtime::BlockingPool pool(1);
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  asio::post(pool, [&] {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return go; });
  });
  wiring_->blocking = &pool;
  const BoundRouter router(build_companion_router(), state());
  auto future = start(router, "/assets/" + *id + "/blackberry?token=token-B");
  // Everything the io side can do runs now; the answer still waits for the only pool thread.
  context_.poll();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  released.notify_one();
  context_.restart();
  context_.run();
  const auto response = future.get();
  ASSERT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(decode(response.body()).width, 96u);
  pool.join();
  wiring_->blocking = &pool_;
}

}  // namespace
}  // namespace tessarix::server
