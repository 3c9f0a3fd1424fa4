// Steps 6 and 7 of an install run: the download list, the reuse figure, and the
// download stage. Up to eight chunk fetches are in flight, driven from this thread; the
// decoding, checking and storing of each chunk runs on the worker threads.
#include <algorithm>
#include <mutex>

#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/bandwidth_limiter.h"
#include "install/install_layout.h"
#include "install/install_run.h"

namespace hd::install_detail {
namespace {

constexpr std::size_t kMaxInFlight = 8;
constexpr auto kPauseStep = std::chrono::milliseconds(200);

Status store_chunk(const Path& cache_path, const std::string& bytes) {
  Path part = cache_path;
  part += ".part";
  ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> file, file_system().open_write(part));
  RETURN_IF_ERROR(file->append(bytes));
  RETURN_IF_ERROR(file->close());
  return file_system().rename(part, cache_path);
}

// One entry of the download list on its way through the stage.
struct Download {
  enum class State { NotStarted, Paused, Fetching, Decoding, Limiting, Storing, Ended };
  State state = State::NotStarted;
  FetchSession::FetchId fetch = 0;
  std::string plain;
  std::chrono::steady_clock::time_point wake_at;
};

}  // namespace

void make_download_list(InstallRun& run, std::vector<ChunkRef>& downloads) {
  std::unordered_set<std::string> listed;
  std::uint64_t chunk_built_bytes = 0;
  std::uint64_t download_bytes = 0;
  for (const ManifestFile* file : run.rebuild) {
    if (run.is_patched(*file)) continue;
    chunk_built_bytes += file->size;
    for (const ChunkRef& chunk : file->chunks) {
      if (run.origins.count(chunk.key) == 0 && listed.insert(chunk.key).second) {
        downloads.push_back(chunk);
        download_bytes += chunk.size;
      }
    }
  }
  run.reused = chunk_built_bytes > download_bytes ? chunk_built_bytes - download_bytes : 0;
}

Status download_chunks(InstallRun& run, const std::vector<ChunkRef>& downloads) {
  if (downloads.empty()) return {};
  using Clock = std::chrono::steady_clock;
  BandwidthLimiter limiter(Clock::now());
  std::unique_ptr<FetchSession> session = run.source->open_session();
  const Path cache = chunks_dir(run.install_dir);

  std::vector<Download> state(downloads.size());
  std::vector<Status> ended_in_order;
  std::unordered_map<FetchSession::FetchId, std::size_t> by_fetch;
  std::size_t next = 0;
  std::size_t active = 0;
  std::vector<std::size_t> live;  // started and not yet ended, at most eight

  // Work handed back from the workers, picked up by this thread.
  struct WorkerDone {
    std::size_t index;
    Result<std::string> plain;  // decode: the plain bytes; store: empty on success
  };
  std::mutex done_mutex;
  std::vector<WorkerDone> worker_done;
  FetchSession* session_ptr = session.get();
  // The wakeup stays under the lock: once this thread can take the result, the worker no
  // longer touches the session, which may end right after.
  auto hand_back = [&](WorkerDone done) {
    std::lock_guard lock(done_mutex);
    worker_done.push_back(std::move(done));
    session_ptr->wakeup();
  };
  std::size_t at_workers = 0;

  auto end_download = [&](std::size_t i, Status status) {
    state[i].state = Download::State::Ended;
    state[i].plain.clear();
    state[i].plain.shrink_to_fit();
    ended_in_order.push_back(std::move(status));
    std::erase(live, i);
    --active;
  };
  auto try_start = [&](std::size_t i) {
    if (run.control->cancelled.load()) return end_download(i, cancelled());
    if (run.control->paused.load()) {
      state[i].state = Download::State::Paused;
      state[i].wake_at = Clock::now() + kPauseStep;
      return;
    }
    const ChunkRef& chunk = downloads[i];
    if (!is_digest_text(chunk.key)) return end_download(i, corrupt("a downloaded part"));
    state[i].state = Download::State::Fetching;
    state[i].fetch = session->start(chunk_object_path(chunk.key), chunk_object_limit(chunk.size));
    by_fetch[state[i].fetch] = i;
  };
  auto start_store = [&](std::size_t i) {
    state[i].state = Download::State::Storing;
    ++at_workers;
    Path cache_path = cache / downloads[i].key;
    std::string* bytes = &state[i].plain;
    run.workers.submit([&hand_back, i, cache_path, bytes] {
      Status stored = store_chunk(cache_path, *bytes);
      hand_back({i, stored.ok() ? Result<std::string>(std::string()) : Result<std::string>(stored.error())});
    });
  };

  while (true) {
    while (active < kMaxInFlight && next < downloads.size()) {
      ++active;
      live.push_back(next);
      try_start(next++);
    }
    if (active == 0 && next == downloads.size()) break;

    Clock::time_point now = Clock::now();
    auto wait = std::chrono::milliseconds(kPauseStep);
    for (std::size_t i : live) {
      const Download& d = state[i];
      if (d.state == Download::State::Paused || d.state == Download::State::Limiting) {
        auto until = std::chrono::duration_cast<std::chrono::milliseconds>(d.wake_at - now);
        wait = std::clamp(until, std::chrono::milliseconds(0), wait);
      }
    }
    std::vector<FetchSession::Completed> fetched =
        session->pending() > 0 || at_workers > 0 ? session->poll(wait) : std::vector<FetchSession::Completed>{};
    if (session->pending() == 0 && at_workers == 0 && fetched.empty() && wait.count() > 0) {
      std::this_thread::sleep_for(wait);
    }

    for (FetchSession::Completed& done : fetched) {
      auto found = by_fetch.find(done.id);
      if (found == by_fetch.end()) continue;
      std::size_t i = found->second;
      by_fetch.erase(found);
      if (!done.bytes.ok()) {
        end_download(i, std::move(done.bytes).error());
        continue;
      }
      state[i].state = Download::State::Decoding;
      ++at_workers;
      auto compressed = std::make_shared<std::string>(std::move(done.bytes).value());
      ChunkRef chunk = downloads[i];
      run.workers.submit([&hand_back, i, compressed, chunk] {
        hand_back({i, decode_chunk(*compressed, chunk.key, chunk.size)});
      });
    }

    std::vector<WorkerDone> finished;
    {
      std::lock_guard lock(done_mutex);
      finished.swap(worker_done);
    }
    for (WorkerDone& done : finished) {
      --at_workers;
      std::size_t i = done.index;
      if (state[i].state == Download::State::Decoding) {
        if (!done.plain.ok()) {
          end_download(i, std::move(done.plain).error());
          continue;
        }
        state[i].plain = std::move(done.plain).value();
        auto delay = limiter.add(downloads[i].size, run.control->limit.load(), Clock::now());
        if (delay.count() > 0) {
          state[i].state = Download::State::Limiting;
          state[i].wake_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
        } else {
          start_store(i);
        }
      } else if (state[i].state == Download::State::Storing) {
        if (!done.plain.ok()) {
          end_download(i, std::move(done.plain).error());
          continue;
        }
        std::uint64_t total = run.downloaded += downloads[i].size;
        std::uint64_t rate = limiter.rate(total, Clock::now());
        run.report("downloading", total, 0, rate, total);
        end_download(i, {});
      }
    }

    now = Clock::now();
    for (std::size_t i : std::vector<std::size_t>(live)) {
      Download& d = state[i];
      if (d.state == Download::State::Paused && d.wake_at <= now) {
        try_start(i);
      } else if (d.state == Download::State::Limiting &&
                 (d.wake_at <= now || run.control->cancelled.load())) {
        // A stop cuts the wait short; the chunk is still stored for the next run.
        start_store(i);
      }
    }
  }

  for (Status& status : ended_in_order) {
    if (!status.ok()) return std::move(status).error();
  }
  for (const ChunkRef& chunk : downloads) run.origins.emplace(chunk.key, CacheFile{cache / chunk.key});
  return {};
}

}  // namespace hd::install_detail
