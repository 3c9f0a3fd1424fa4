// Steps 6 and 7 of an install run: the download list, the reuse figure, and the
// download stage. Up to eight transfers are in flight, driven from this thread; the
// decoding, checking and writing of each chunk runs on the worker threads, which write
// it straight into every staged file that uses it: each downloaded byte is written once.
#include <algorithm>
#include <mutex>

#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/bandwidth_limiter.h"
#include "install/install_layout.h"
#include "install/install_run.h"

namespace hd::install_detail {
namespace {

constexpr std::size_t kMaxTransfers = 8;
constexpr auto kPauseStep = std::chrono::milliseconds(200);

// One entry of the download list on its way through the stage.
struct InFlight {
  enum class State { NotStarted, Paused, Fetching, Decoding, Limiting, Storing, Ended };
  State state = State::NotStarted;
  FetchSession::FetchId fetch = 0;
  std::string plain;
  std::chrono::steady_clock::time_point wake_at;
};

bool holds_a_transfer(InFlight::State state) {
  return state == InFlight::State::Paused || state == InFlight::State::Fetching;
}

}  // namespace

void make_download_list(InstallRun& run) {
  std::unordered_map<std::string_view, std::size_t> listed;
  std::uint64_t chunk_built_bytes = 0;
  std::uint64_t download_bytes = 0;
  for (const ManifestFile* file : run.rebuild) {
    if (run.is_patched(*file)) continue;
    auto staged = std::make_unique<StagedFile>();
    staged->file = file;
    staged->path = join_relative(staging_dir(run.install_dir), file->path);
    staged->leftover = run.leftover[run.index_of(*file)] != 0;
    auto number = static_cast<std::uint32_t>(run.staged.size());
    run.staged.push_back(std::move(staged));
    chunk_built_bytes += file->size;
    std::uint64_t offset = 0;
    for (const ChunkRef& chunk : file->chunks) {
      if (run.origins.count(chunk.key) == 0) {
        auto [entry, added] = listed.emplace(chunk.key, run.downloads.size());
        if (added) {
          run.downloads.push_back({&chunk, {}});
          download_bytes += chunk.size;
        }
        // A place whose size differs from the listed chunk's is left to the assembly.
        if (run.downloads[entry->second].chunk->size == chunk.size) {
          run.downloads[entry->second].places.push_back({number, offset});
        }
      }
      offset += chunk.size;
    }
  }
  run.reused = chunk_built_bytes > download_bytes ? chunk_built_bytes - download_bytes : 0;
}

Status download_chunks(InstallRun& run) {
  const std::vector<Download>& downloads = run.downloads;
  if (downloads.empty()) return {};
  using Clock = std::chrono::steady_clock;
  BandwidthLimiter limiter(Clock::now());
  std::unique_ptr<FetchSession> session = run.source->open_session();
  // Chunks decoded or being written, beyond the transfers: bounds the memory held.
  const std::size_t max_backlog = run.workers.size();

  std::vector<InFlight> state(downloads.size());
  std::vector<Status> ended_in_order;
  std::unordered_map<FetchSession::FetchId, std::size_t> by_fetch;
  std::size_t next = 0;
  std::size_t transfers = 0;
  std::size_t backlog = 0;
  std::vector<std::size_t> live;  // started and not yet ended

  // Work handed back from the workers, picked up by this thread.
  struct WorkerDone {
    std::size_t index;
    Result<std::string> plain;  // decode: the plain bytes; store: empty on success
  };
  std::mutex done_mutex;
  std::vector<WorkerDone> worker_done;
  FetchSession* session_ptr = session.get();
  // The wakeup happens under the lock: once this thread has taken the lock after its last
  // hand-back, no worker touches the session any more, so it may be destroyed.
  auto hand_back = [&](WorkerDone done) {
    std::lock_guard lock(done_mutex);
    worker_done.push_back(std::move(done));
    session_ptr->wakeup();
  };
  std::size_t at_workers = 0;

  auto set_state = [&](std::size_t i, InFlight::State to) {
    InFlight::State from = state[i].state;
    if (holds_a_transfer(from)) --transfers;
    if (from == InFlight::State::Decoding || from == InFlight::State::Limiting ||
        from == InFlight::State::Storing) {
      --backlog;
    }
    if (holds_a_transfer(to)) ++transfers;
    if (to == InFlight::State::Decoding || to == InFlight::State::Limiting ||
        to == InFlight::State::Storing) {
      ++backlog;
    }
    state[i].state = to;
  };
  auto end_download = [&](std::size_t i, Status status) {
    set_state(i, InFlight::State::Ended);
    state[i].plain.clear();
    state[i].plain.shrink_to_fit();
    ended_in_order.push_back(std::move(status));
    std::erase(live, i);
  };
  auto try_start = [&](std::size_t i) {
    if (run.control->cancelled.load()) return end_download(i, cancelled());
    if (run.control->paused.load()) {
      set_state(i, InFlight::State::Paused);
      state[i].wake_at = Clock::now() + kPauseStep;
      return;
    }
    const ChunkRef& chunk = *downloads[i].chunk;
    if (!is_digest_text(chunk.key)) return end_download(i, corrupt("a downloaded part"));
    set_state(i, InFlight::State::Fetching);
    state[i].fetch = session->start(chunk_object_path(chunk.key), chunk_object_limit(chunk.size),
                                    chunk.size);
    by_fetch[state[i].fetch] = i;
  };
  auto start_store = [&](std::size_t i) {
    set_state(i, InFlight::State::Storing);
    ++at_workers;
    const std::string* bytes = &state[i].plain;
    const Download* entry = &downloads[i];
    run.workers.submit([&run, &hand_back, i, entry, bytes] {
      Status stored;
      for (const Place& place : entry->places) {
        stored = write_staged(*run.staged[place.staged], place.offset, *bytes);
        if (!stored.ok()) break;
      }
      hand_back({i, stored.ok() ? Result<std::string>(std::string()) : Result<std::string>(stored.error())});
    });
  };

  while (true) {
    while (transfers < kMaxTransfers && backlog < max_backlog && next < downloads.size()) {
      live.push_back(next);
      try_start(next++);
    }
    if (live.empty() && next == downloads.size()) break;

    Clock::time_point now = Clock::now();
    auto wait = std::chrono::milliseconds(kPauseStep);
    for (std::size_t i : live) {
      const InFlight& d = state[i];
      if (d.state == InFlight::State::Paused || d.state == InFlight::State::Limiting) {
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
      set_state(i, InFlight::State::Decoding);
      ++at_workers;
      auto compressed = std::make_shared<std::string>(std::move(done.bytes).value());
      const ChunkRef* chunk = downloads[i].chunk;
      run.workers.submit([&hand_back, i, compressed, chunk] {
        Result<std::string> plain = decode_chunk(*compressed, chunk->key, chunk->size);
        compressed->clear();
        compressed->shrink_to_fit();
        hand_back({i, std::move(plain)});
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
      if (state[i].state == InFlight::State::Decoding) {
        if (!done.plain.ok()) {
          end_download(i, std::move(done.plain).error());
          continue;
        }
        state[i].plain = std::move(done.plain).value();
        auto delay = limiter.add(downloads[i].chunk->size, run.control->limit.load(), Clock::now());
        if (delay.count() > 0) {
          set_state(i, InFlight::State::Limiting);
          state[i].wake_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
        } else {
          start_store(i);
        }
      } else if (state[i].state == InFlight::State::Storing) {
        if (!done.plain.ok()) {
          end_download(i, std::move(done.plain).error());
          continue;
        }
        std::uint64_t total = run.downloaded += downloads[i].chunk->size;
        std::uint64_t rate = limiter.rate(total, Clock::now());
        run.report("downloading", total, 0, rate, total);
        end_download(i, {});
      }
    }

    now = Clock::now();
    for (std::size_t i : std::vector<std::size_t>(live)) {
      InFlight& d = state[i];
      if (d.state == InFlight::State::Paused && d.wake_at <= now) {
        try_start(i);
      } else if (d.state == InFlight::State::Limiting &&
                 (d.wake_at <= now || run.control->cancelled.load())) {
        // A stop cuts the wait short; the chunk is still stored for the next run.
        start_store(i);
      }
    }
  }

  { std::lock_guard lock(done_mutex); }
  for (Status& status : ended_in_order) {
    if (!status.ok()) return std::move(status).error();
  }
  for (const Download& entry : downloads) run.origins.emplace(entry.chunk->key, InPlace{entry.chunk->size});
  return {};
}

}  // namespace hd::install_detail
