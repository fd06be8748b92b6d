// The media refresh, the metrics broadcast and the detached lookups.
#include "media/media_tasks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <string>
#include <utility>

#include "media/artwork.h"
#include "media/media_refresh.h"
#include "runtime/log.h"
#include "runtime/run_blocking.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/snapshot.h"

namespace tessarix::media {
namespace {

namespace asio = boost::asio;

// A lookup task that throws has broken an invariant; the refresh goes on without it.
void spawn_lookup(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      runtime::log(std::string("media lookup failed: ") + error.what());
    } catch (...) {
      runtime::log("media lookup failed");
    }
  });
}

// The periodic timer: the first tick at once, missed ticks delivered one after another. It reads
// the real steady clock because its deadlines are an asio steady_timer's, a real wait.
class Ticker {
 public:
  Ticker(const asio::any_io_executor& executor, std::chrono::milliseconds period)
      : timer_(executor), period_(period), next_(std::chrono::steady_clock::now()) {}

  asio::awaitable<void> wait() {
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
    next_ += period_;
  }

 private:
  asio::steady_timer timer_;
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point next_;
};

using MetricsSample = std::expected<std::pair<MetricsSampler, records::SystemState>, std::string>;

// Puts the sampler back into the slot, stores the values and broadcasts them when they changed;
// a failed job is logged and leaves the slot empty. True when a patch went out.
bool store_metrics_sample(const state::CompanionState& state, MetricsSlot& slot,
                          MetricsSample sampled) {
  if (!sampled) {
    runtime::log(std::string(kMetricsWorkerFailed) + sampled.error());
    return false;
  }
  slot.sampler = std::move(sampled->first);
  bool changed = false;
  records::SystemState system;
  {
    auto data = state.state->lock();
    changed = state::store_system_metrics(*data, sampled->second, *state.clock);
    system = data->snapshot.system;
  }
  if (changed) state::broadcast_json(state, state::system_patch_message(system));
  return changed;
}

std::string track_of(const MediaReading& reading) {
  // Unit separators cannot occur in the trimmed names a program sets in practice; even if they
  // do, the worst case is one search too few.
  return reading.title.value_or("") + '\x1f' + reading.artist.value_or("") + '\x1f' +
         reading.album.value_or("");
}

}  // namespace

bool ArtworkSearches::begin(const MediaReading& reading) {
  const std::string track = track_of(reading);
  std::lock_guard lock(mutex_);
  if (last_track_ == track) return false;
  last_track_ = track;
  return true;
}

MediaServices MediaTaskContext::current_services() const {
  return services ? *services : media_services_from_environment();
}

LyricsFolders MediaTaskContext::current_folders() const {
  return folders ? *folders : default_lyrics_folders();
}

asio::awaitable<MediaReading> fetch_media_state(const MediaTaskContext& context) {
  auto read = [session = context.session]() -> MediaReading {
    // A process that drives no media session reads as a computer where nothing plays.
    if (!session) return media_reading_of(std::nullopt, std::nullopt);
    try {
      return read_media_state(*session);
    } catch (...) {
      return empty_media_state(*session);
    }
  };
  co_return co_await runtime::run_blocking(*context.blocking, std::move(read));
}

bool build_media_messages(const MediaTaskContext& context, const state::CompanionState& state,
                          const MediaReading& reading) {
  auto publication = publish_media_reading(state, reading, context.current_folders());
  if (publication.lyrics_request) {
    spawn_lookup(context.executor,
                 fetch_lrclib_lyrics(context, state, std::move(*publication.lyrics_request)));
  }
  return publication.wants_artwork;
}

void start_artwork_lookup(const MediaTaskContext& context, const state::CompanionState& state,
                          const MediaReading& reading) {
  if (!context.artwork_searches->begin(reading)) return;
  spawn_lookup(context.executor, lookup_track_artwork(context, state, reading));
}

asio::awaitable<void> fetch_lrclib_lyrics(MediaTaskContext context, state::CompanionState state,
                                          LyricsLookupRequest request) {
  auto lookup = [request, services = context.current_services(),
                 folders = context.current_folders()]() -> records::LyricsState {
    try {
      return lookup_lrclib_lyrics(request, services, folders);
    } catch (...) {
      return not_found_lyrics();
    }
  };
  const records::LyricsState outcome =
      co_await runtime::run_blocking(*context.blocking, std::move(lookup));
  apply_lyrics_outcome(state, request, outcome);
}

asio::awaitable<void> lookup_track_artwork(MediaTaskContext context, state::CompanionState state,
                                           MediaReading reading) {
  auto search = [reading,
                 services =
                     context.current_services()]() -> std::optional<platform::MediaThumbnail> {
    try {
      return find_track_cover(reading, services);
    } catch (...) {
      return std::nullopt;
    }
  };
  auto cover = co_await runtime::run_blocking(*context.blocking, std::move(search));
  build_media_messages(context, state, with_found_cover(std::move(reading), std::move(cover)));
}

asio::awaitable<void> run_media_cycle(const MediaTaskContext& context,
                                      const state::CompanionState& state) {
  if (context.skip_cycle && context.skip_cycle()) co_return;
  const MediaReading reading = co_await fetch_media_state(context);
  if (build_media_messages(context, state, reading)) start_artwork_lookup(context, state, reading);
}

asio::awaitable<void> run_media_refresh(MediaTaskContext context, state::CompanionState state) {
  Ticker ticker(context.executor, kMediaRefreshPeriod);
  while (true) {
    co_await ticker.wait();
    co_await run_media_cycle(context, state);
  }
}

asio::awaitable<bool> run_metrics_cycle(const MediaTaskContext& context,
                                        const state::CompanionState& state, MetricsSlot& slot) {
  if (context.skip_cycle && context.skip_cycle()) co_return false;
  auto job = [held = std::move(slot.sampler), source = slot.source,
              clock = state.clock]() mutable -> MetricsSample {
    try {
      MetricsSampler sampler = held ? std::move(*held) : new_metrics_sampler(source, clock);
      records::SystemState values = sample_system_metrics(sampler);
      return std::pair{std::move(sampler), std::move(values)};
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  };
  slot.sampler.reset();
  MetricsSample sampled = co_await runtime::run_blocking(*context.blocking, std::move(job));
  // One plain function and one co_return: no early return while the job and the sample live.
  co_return store_metrics_sample(state, slot, std::move(sampled));
}

asio::awaitable<void> run_metrics_broadcast(MediaTaskContext context, state::CompanionState state,
                                            std::shared_ptr<platform::SystemMetricsSource> source) {
  MetricsSlot slot{.source = std::move(source), .sampler = std::nullopt};
  Ticker ticker(context.executor, kMetricsPeriod);
  while (true) {
    co_await ticker.wait();
    co_await run_metrics_cycle(context, state, slot);
  }
}

}  // namespace tessarix::media
