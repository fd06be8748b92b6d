// The asset routes over icon files, through the companion router: the name and no-link rules of
// the disk read, and the legacy 96 x 96 re-encode of what the asset map holds.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/field.hpp>
#include <filesystem>

#include "images/image_codec.h"
#include "images/test_pictures.h"
#include "server/companion_server.h"
#include "server/server_state_fixture.h"
#include "test_files.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

class IconAssetRouteTest : public testing::ServerStateTest {
 protected:
  HttpResponse get(const std::string& target) {
    if (!router_) router_ = std::make_unique<BoundRouter>(build_companion_router(), state());
    HttpRequest request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:4177");
    request.prepare_payload();
    auto future = asio::co_spawn(
        context_,
        router_->handle(std::move(request), ip::tcp::endpoint(ip::make_address("127.0.0.1"), 5)),
        asio::use_future);
    context_.restart();
    // The re-encode's job holds work on the context, so run() returns only once it answered.
    context_.run();
    return future.get();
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

}  // namespace
}  // namespace tessarix::server
