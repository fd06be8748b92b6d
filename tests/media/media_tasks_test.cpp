// One cycle of the media refresh and of the metrics broadcast on a real io_context and blocking
// pool, with the platform stand-ins: what is published, and nothing while a cycle is skipped.
#include "media/media_tasks.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <set>

#include "media_state_fixture.h"
#include "platform/standin/standin_media_session.h"
#include "platform/standin/standin_system_metrics.h"

namespace tessarix::media {
namespace {

namespace asio = boost::asio;

std::set<std::string> parts_of(const records::JsonValue& message) {
  std::set<std::string> parts;
  if (const auto* part = message.get("state"); part != nullptr && part->as_object() != nullptr) {
    for (const auto& [key, value] : *part->as_object()) parts.insert(key);
  }
  return parts;
}

class MediaTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    context.session = session;
    context.executor = io.get_executor();
    context.blocking = &pool;
    context.skip_cycle = [this] { return skip; };
    // Nothing listens on the discard port: lookups end at once, "not found".
    context.services =
        MediaServices{.lyrics_base = "http://127.0.0.1:9", .artwork_base = "http://127.0.0.1:9"};
    context.folders = LyricsFolders{.cache = folder.path() / "lyrics", .working = std::nullopt};
  }

  // Runs the task and everything it started until all of it is done.
  template <typename Task>
  auto run(Task task) {
    std::optional<typename decltype(task())::value_type> outcome;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { outcome.emplace(co_await task()); }, asio::detached);
    io.run();
    io.restart();
    return *outcome;
  }

  testing_support::TempFolder folder{"media-tasks"};
  testing::MediaState media{folder.path()};
  std::shared_ptr<platform::StandinMediaSession> session =
      std::make_shared<platform::StandinMediaSession>();
  asio::io_context io;
  tessarix::runtime::BlockingPool pool{2};
  MediaTaskContext context;
  bool skip = false;
};

TEST_F(MediaTasks, AMediaCyclePublishesTheTrackAndItsLyricsOutcome) {
  platform::NowPlaying playing;
  playing.title = " Song ";
  playing.is_playing = true;
  session->set_now_playing(playing);
  run([&]() -> asio::awaitable<bool> {
    co_await run_media_cycle(context, *media.shared);
    co_return true;
  });
  const auto messages = media.published();
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(parts_of(messages[0]), (std::set<std::string>{"music", "lyrics"}));
  EXPECT_EQ(*messages[0].get("state")->get("music")->get("title")->as_text(), "Song");
  EXPECT_EQ(*messages[0].get("state")->get("lyrics")->get("status")->as_text(), "loading");
  EXPECT_EQ(parts_of(messages[1]), (std::set<std::string>{"lyrics"}));
  EXPECT_EQ(*messages[1].get("state")->get("lyrics")->get("status")->as_text(), "not_found");
}

// A process that drives no media session (its wiring left the facility empty) reads as a
// computer where nothing plays, and keeps running.
TEST_F(MediaTasks, NoMediaSessionReadsAsNothingPlaying) {
  context.session = nullptr;
  const auto reading = run([&] { return fetch_media_state(context); });
  EXPECT_EQ(reading, media_reading_of(std::nullopt, std::nullopt));
  EXPECT_FALSE(reading.is_available);
  EXPECT_FALSE(reading.volume_percent.has_value());
}

TEST_F(MediaTasks, SkippedCyclesReadAndPublishNothing) {
  skip = true;
  auto source = std::make_shared<platform::StandinSystemMetrics>();
  MetricsSlot slot{.source = source, .sampler = std::nullopt};
  EXPECT_FALSE(run([&] { return run_metrics_cycle(context, *media.shared, slot); }));
  run([&]() -> asio::awaitable<bool> {
    co_await run_media_cycle(context, *media.shared);
    co_return true;
  });
  EXPECT_TRUE(media.published().empty());
  EXPECT_EQ(session->reads(), 0);
  EXPECT_EQ(source->script_runs(), 0);
}

TEST_F(MediaTasks, MetricsCyclesKeepTheirSamplerAndPatchTheSystemPart) {
  auto source = std::make_shared<platform::StandinSystemMetrics>(platform::StandinMetricsModel{
      .processor = platform::ProcessorTimes{0, 100},
      .memory = platform::MemoryReading{.total_bytes = 1'000, .available_bytes = 500},
      .interfaces = {},
      .sensors = {},
      .battery = std::nullopt,
      .script = {}});
  MetricsSlot slot{.source = source, .sampler = std::nullopt};
  EXPECT_TRUE(run([&] { return run_metrics_cycle(context, *media.shared, slot); }));
  media.clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(run([&] { return run_metrics_cycle(context, *media.shared, slot); }));
  EXPECT_EQ(source->script_runs(), 1);  // the same sampler: the script is not due again yet
  const auto messages = media.published();
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(parts_of(messages[1]), (std::set<std::string>{"system"}));
  EXPECT_EQ(*messages[1].get("state")->get("system")->get("memoryUsedBytes")->as_u64(), 500U);
}

}  // namespace
}  // namespace tessarix::media
