// The media capability's asynchronous side: the 2-second media refresh, the 1-second metrics
// broadcast, the lookups they start (lyrics, a larger cover) and the reading and publishing that
// the media messages share with them. Blocking work (session reads, commands, requests, files,
// samples) runs on the blocking pool handed in (runtime/run_blocking.h); the tasks themselves
// run on the I/O executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "media/http_fetch.h"
#include "media/lyrics_lookup.h"
#include "media/metrics_sampler.h"
#include "media/now_playing.h"
#include "platform/system_metrics.h"
#include "runtime/blocking_pool.h"
#include "state/companion_state.h"

namespace tessarix::media {

inline constexpr std::chrono::milliseconds kMediaRefreshPeriod{2000};
inline constexpr std::chrono::milliseconds kMetricsPeriod{1000};
inline constexpr std::string_view kMetricsWorkerFailed = "system metrics worker failed: ";

// Remembers the tracks whose cover search ran, so that a track is searched once (not on every
// refresh cycle while its cover stays small) and never twice at the same time.
class ArtworkSearches {
 public:
  // True when a search for this track may start now; it then counts as searched.
  bool begin(const MediaReading& reading);

 private:
  std::mutex mutex_;
  std::optional<std::string> last_track_;
};

struct MediaTaskContext {
  boost::asio::any_io_executor executor;  // where the tasks and their lookups run
  runtime::BlockingPool* blocking = nullptr;
  // The session every reading comes from; it outlives the tasks that read it.
  std::shared_ptr<platform::MediaSession> session;
  // True while a cycle must be skipped: the trackpad is in use or a second screen is live.
  std::function<bool()> skip_cycle;
  // Taken from the environment and the configuration folder on every use when empty.
  std::optional<MediaServices> services;
  std::optional<LyricsFolders> folders;
  std::shared_ptr<ArtworkSearches> artwork_searches = std::make_shared<ArtworkSearches>();

  MediaServices current_services() const;
  LyricsFolders current_folders() const;
};

// The media reading, read on the blocking pool; a job that fails gives the fallback reading.
boost::asio::awaitable<MediaReading> fetch_media_state(const MediaTaskContext& context);

// Publishes a reading (stores, broadcasts what changed) and starts the lyrics lookup it asks
// for, detached. True when a cover search is due for the reading.
bool build_media_messages(const MediaTaskContext& context, const state::CompanionState& state,
                          const MediaReading& reading);

// Starts the cover search for the reading, detached, unless this track was searched already.
void start_artwork_lookup(const MediaTaskContext& context, const state::CompanionState& state,
                          const MediaReading& reading);

// Looks the request up in the lyrics service on the blocking pool, then applies the outcome.
boost::asio::awaitable<void> fetch_lrclib_lyrics(MediaTaskContext context,
                                                 state::CompanionState state,
                                                 LyricsLookupRequest request);

// Searches a larger cover on the blocking pool, then publishes the reading with it.
boost::asio::awaitable<void> lookup_track_artwork(MediaTaskContext context,
                                                  state::CompanionState state,
                                                  MediaReading reading);

// One refresh cycle (skip check, read, publish, cover search).
boost::asio::awaitable<void> run_media_cycle(const MediaTaskContext& context,
                                             const state::CompanionState& state);
// Every kMediaRefreshPeriod, the first at once; never returns.
boost::asio::awaitable<void> run_media_refresh(MediaTaskContext context,
                                               state::CompanionState state);

// The sampler slot the metrics task keeps between cycles: empty at start and after a failed
// job, so the next cycle begins with a new sampler.
struct MetricsSlot {
  std::shared_ptr<platform::SystemMetricsSource> source;
  std::optional<MetricsSampler> sampler;
};

// One metrics cycle (skip check, sample on the pool, store, broadcast); true when a patch went
// out.
boost::asio::awaitable<bool> run_metrics_cycle(const MediaTaskContext& context,
                                               const state::CompanionState& state,
                                               MetricsSlot& slot);
// Every kMetricsPeriod, the first at once; never returns.
boost::asio::awaitable<void> run_metrics_broadcast(
    MediaTaskContext context, state::CompanionState state,
    std::shared_ptr<platform::SystemMetricsSource> source);

}  // namespace tessarix::media
