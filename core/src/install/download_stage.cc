// The download list, the reuse figure, and the download stage of an install run. Up to
// eight transfers are in flight, started from the run's thread and taken in by a few
// fetch threads; the decoding, checking and writing of each chunk runs on the worker
// threads, which write it straight into every staged file that uses it: each downloaded
// byte is written once.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "files/file_utils.h"
#include "files/sha256.h"
#include "install/bandwidth_limiter.h"
#include "install/install_layout.h"
#include "install/install_run.h"
#include "install/parallel_fetch.h"

namespace hd::install_detail {
namespace {

constexpr std::size_t kMaxTransfers = 8;
// Threads that take in the transfers' bytes: one alone tops out well below a fast link,
// and with many small chunks each thread spends most of its time on the requests' own
// work (curl's, the sockets'), so two kept only part of the eight transfers busy.
constexpr unsigned kFetchThreads = 4;
// Files whose chunks are fetched in turn: a file's hash runs on one core at a time, so
// with the chunks of several files coming at once, their hashes keep up with the network.
constexpr std::size_t kFilesAtOnce = 4;
// Chunks decoded or being written at most, and their bytes past one chunk a worker: only
// small chunks go past one a worker, so large ones hold no more memory than before.
constexpr std::size_t kMaxBacklog = 64;
constexpr std::uint64_t kMaxBacklogBytes = 1u << 20;

// Puts the download list in the order of its chunks taken from `kFilesAtOnce` staged files
// in turn, each file's in order (a file's next file takes its turn once it has none left).
// A chunk two files share comes at its first turn, so every chunk a file's hash waits for
// is started before that file's later ones.
void interleave_files(InstallRun& run) {
  // With no file of more than one chunk the turns give the list's own order: a build of
  // many small files starts its first transfer without a second pass over it.
  if (std::none_of(run.staged.begin(), run.staged.end(),
                   [](const auto& staged) { return staged->file->chunks.size() > 1; })) {
    return;
  }
  std::unordered_map<std::string_view, std::size_t> entry_of;
  for (std::size_t i = 0; i < run.downloads.size(); ++i)
    entry_of.emplace(run.downloads[i].chunk->key, i);
  std::vector<char> taken(run.downloads.size(), 0);
  std::vector<Download> ordered;
  ordered.reserve(run.downloads.size());
  struct Turn {
    const ManifestFile* file;
    std::size_t next = 0;
  };
  std::vector<Turn> turns;
  std::size_t next_file = 0;
  auto fill = [&] {
    while (turns.size() < kFilesAtOnce && next_file < run.staged.size()) {
      turns.push_back({run.staged[next_file++]->file});
    }
  };
  fill();
  while (!turns.empty()) {
    for (std::size_t t = 0; t < turns.size();) {
      Turn& turn = turns[t];
      while (turn.next < turn.file->chunks.size()) {
        auto found = entry_of.find(turn.file->chunks[turn.next++].key);
        if (found == entry_of.end() || taken[found->second]) continue;
        taken[found->second] = 1;
        ordered.push_back(std::move(run.downloads[found->second]));
        break;
      }
      if (turn.next < turn.file->chunks.size()) {
        ++t;
      } else {
        turns.erase(turns.begin() + static_cast<std::ptrdiff_t>(t));
        fill();
      }
    }
  }
  run.downloads = std::move(ordered);
}

}  // namespace

void make_download_list(InstallRun& run) {
  std::unordered_map<std::string_view, std::size_t> listed;
  listed.reserve(run.needed.size());
  run.staged.reserve(run.rebuild.size());
  std::uint64_t chunk_built_bytes = 0;
  std::uint64_t download_bytes = 0;
  for (const ManifestFile* file : run.rebuild) {
    if (run.is_patched(*file)) continue;
    auto staged = std::make_unique<StagedFile>();
    staged->file = file;
    staged->leftover = run.leftover[run.index_of(*file)] != 0;
    if (file->chunks.size() > 1) staged->whole = std::make_unique<StagedFile::WholeHash>();
    auto number = static_cast<std::uint32_t>(run.staged.size());
    run.staged.push_back(std::move(staged));
    chunk_built_bytes += file->size;
    std::uint64_t offset = 0;
    bool no_gap = true;
    for (const ChunkRef& chunk : file->chunks) {
      bool placed = false;
      if (run.origins.count(chunk.key) == 0) {
        auto [entry, added] = listed.emplace(chunk.key, run.downloads.size());
        if (added) {
          run.downloads.push_back({&chunk, {}});
          download_bytes += chunk.size;
        }
        // A place whose size differs from the listed chunk's is left to the assembly.
        if (run.downloads[entry->second].chunk->size == chunk.size) {
          run.downloads[entry->second].places.push_back({number, offset});
          placed = true;
        }
      }
      offset += chunk.size;
      no_gap = no_gap && placed;
      if (placed) ++run.staged.back()->download_places;
      if (no_gap) run.staged.back()->download_prefix = offset;
    }
  }
  interleave_files(run);
  run.reused = chunk_built_bytes > download_bytes ? chunk_built_bytes - download_bytes : 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Work handed from the stage's thread to the workers in batches: what one round of the
// stage brought in is added at once; a woken worker drains what is its own and takes its
// share of the rest (waking another when it leaves some), so no hand-over costs a wake-up
// per small chunk. A job may be one taker's own (`Job::taker`): the small files of one
// folder go to one worker, which makes them one after another instead of several workers
// contending for the folder's lock.
template <class Job>
class BatchQueue {
 public:
  static constexpr std::size_t kAnyTaker = static_cast<std::size_t>(-1);

  explicit BatchQueue(std::size_t takers)
      : takers_(std::max<std::size_t>(takers, 1)), own_(takers_), added_(takers_, 0) {}

  // From one thread only.
  void add(std::vector<Job>& jobs) {
    if (jobs.empty()) return;
    bool shared = false;
    {
      std::lock_guard lock(mutex_);
      for (Job& job : jobs) {
        if (job.taker < takers_) {
          own_[job.taker].jobs.push_back(std::move(job));
          added_[job.taker] = 1;
        } else {
          shared_.push_back(std::move(job));
          shared = true;
        }
      }
    }
    jobs.clear();
    for (std::size_t t = 0; t < takers_; ++t) {
      if (added_[t] == 0) continue;
      added_[t] = 0;
      own_[t].changed.notify_one();
    }
    if (shared) own_[next_++ % takers_].changed.notify_one();
  }

  // Waits for work of `taker` or anyone's and moves it into `out`; false once closed and
  // nothing is left.
  bool take(std::size_t taker, std::vector<Job>& out) {
    bool more = false;
    {
      Own& own = own_[taker];
      std::unique_lock lock(mutex_);
      own.changed.wait(lock, [&] { return closed_ || !own.jobs.empty() || !shared_.empty(); });
      if (own.jobs.empty() && shared_.empty()) return false;
      for (Job& job : own.jobs) out.push_back(std::move(job));
      own.jobs.clear();
      std::size_t share = shared_.empty() ? 0 : std::max<std::size_t>(1, shared_.size() / takers_);
      for (std::size_t i = 0; i < share; ++i) {
        out.push_back(std::move(shared_.front()));
        shared_.pop_front();
      }
      more = !shared_.empty();
    }
    if (more) own_[(taker + 1) % takers_].changed.notify_one();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    for (Own& own : own_) own.changed.notify_all();
  }

 private:
  struct Own {
    std::condition_variable changed;
    std::vector<Job> jobs;
  };
  const std::size_t takers_;
  std::mutex mutex_;
  std::vector<Own> own_;
  std::deque<Job> shared_;
  bool closed_ = false;
  // The adding thread's.
  std::vector<char> added_;
  std::size_t next_ = 0;
};

// The download stage as one object. Its thread starts transfers, polls them, hands each
// fetched chunk to a worker to decode and store (or, when the bandwidth limit holds it
// back, to decode, and later to store), and reports; the workers hand their results back
// through `hand_back`, the only state the threads share besides the run's staged files and
// the limiter. Every change of an entry's state, and of the counters that follow from it,
// goes through `move_to`.
class DownloadStage {
 public:
  explicit DownloadStage(InstallRun& run)
      : run_(run),
        downloads_(run.downloads),
        limiter_(Clock::now()),
        buffers_(std::make_shared<BufferPool>(kKeptChunkBufferBytes)),
        session_(open_parallel_session(*run.source, kFetchThreads, buffers_)),
        jobs_(run.workers.size()),
        entries_(downloads_.size()) {
    for (unsigned w = 0; w < run.workers.size(); ++w)
      worker_loops_.push_back(run.workers.submit([this, w] { work(w); }));
  }

  Status run() {
    while (true) {
      follow_pause();
      start_entries();
      if (live_.empty() && next_ == downloads_.size()) break;
      std::vector<FetchSession::Completed> fetched = wait_for_events();
      std::vector<WorkerDone> worked = take_worker_results();
      for (FetchSession::Completed& done : fetched) on_fetched(done);
      for (WorkerDone& done : worked) on_worker_done(done);
      wake_due_entries();
      jobs_.add(new_jobs_);
    }
    // Every worker has handed back by now; once the loops are over, none touches the
    // session any more, so it may go.
    jobs_.close();
    for (std::future<void>& loop : worker_loops_) loop.get();
    return first_error();
  }

 private:
  enum class State { NotStarted, Paused, Fetching, Decoding, Limiting, Storing, Ended };
  // One entry of the download list on its way through the stage.
  struct Entry {
    State state = State::NotStarted;
    FetchSession::FetchId fetch = 0;
    std::shared_ptr<const std::string> plain;
    Clock::time_point wake_at;
  };
  // Work handed back from a worker, picked up by the stage's thread.
  struct WorkerDone {
    std::size_t index;
    Status status;  // of the decoding or the storing
    // Decoded and held back by the bandwidth limit: the bytes, and how long they wait.
    std::shared_ptr<const std::string> waiting = nullptr;
    std::chrono::nanoseconds delay{0};
  };

  // Work for a worker: a fetched chunk to decode, check and store (unless the bandwidth
  // limit holds it back), or a decoded one to store.
  struct Job {
    std::size_t index;
    std::size_t taker;
    std::string compressed;
    std::shared_ptr<const std::string> plain = nullptr;
  };

  // A chunk that is a whole small file goes to the worker of its folder; any other to any.
  std::size_t taker_of(std::size_t i) const {
    const std::vector<Place>& places = downloads_[i].places;
    if (places.size() != 1) return BatchQueue<Job>::kAnyTaker;
    const ManifestFile& file = *run_.staged[places.front().staged]->file;
    if (file.chunks.size() != 1) return BatchQueue<Job>::kAnyTaker;
    std::string_view path = file.path;
    std::size_t slash = path.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? "" : path.substr(0, slash);
    return std::hash<std::string_view>()(folder) % run_.workers.size();
  }

  static bool holds_a_transfer(State state) {
    return state == State::Paused || state == State::Fetching;
  }
  static bool in_backlog(State state) {
    return state == State::Decoding || state == State::Limiting || state == State::Storing;
  }

  // The one place where an entry's state and the stage's counters change.
  void move_to(std::size_t i, State to) {
    State from = entries_[i].state;
    transfers_ += (holds_a_transfer(to) ? 1 : 0) - (holds_a_transfer(from) ? 1 : 0);
    backlog_ += (in_backlog(to) ? 1 : 0) - (in_backlog(from) ? 1 : 0);
    if (in_backlog(to) != in_backlog(from)) {
      std::uint64_t size = downloads_[i].chunk->size;
      backlog_bytes_ = in_backlog(to) ? backlog_bytes_ + size : backlog_bytes_ - size;
    }
    at_workers_ += (to == State::Decoding || to == State::Storing ? 1 : 0) -
                   (from == State::Decoding || from == State::Storing ? 1 : 0);
    entries_[i].state = to;
    if (to == State::Ended) {
      entries_[i].plain.reset();
      std::erase(live_, i);
    }
  }

  // Only the first failure in the order the downloads end is kept: the others are
  // dropped anyway, and a build of many files keeps no result for each.
  void end_entry(std::size_t i, Status status) {
    move_to(i, State::Ended);
    if (status.ok() || failed_) return;
    failed_ = true;
    first_failure_ = std::move(status);
  }

  // Starts entries of the list while transfers and backlog have room, and while the chunks
  // waiting for their file's hash leave room too: a file is hashed on one core at a time,
  // and a download that outran it would have its files read back for their hash. What
  // they wait for was started before them, so holding back new entries never stalls it;
  // once an entry has failed, what waits behind it may wait for ever, and nothing is held.
  void start_entries() {
    while (transfers_ < kMaxTransfers && backlog_room() && next_ < downloads_.size() &&
           (live_.empty() || failed_ || run_.held_bytes.load() < InstallRun::kMaxHeldBytes / 4)) {
      live_.push_back(next_);
      try_start(next_++);
    }
  }

  // Chunks decoded or being written, beyond the transfers, bound the memory held: a few
  // per worker, and past one each only while their bytes are few, so that the transfers
  // go on while the workers make many small files.
  bool backlog_room() const {
    return backlog_ < run_.workers.size() ||
           (backlog_ < kMaxBacklog && backlog_bytes_ < kMaxBacklogBytes);
  }

  // The control check, then the transfer; a paused entry keeps its place and tries again
  // once the pause is over.
  void try_start(std::size_t i) {
    if (run_.control->cancelled()) return end_entry(i, cancelled());
    if (run_.control->paused()) return move_to(i, State::Paused);
    const ChunkRef& chunk = *downloads_[i].chunk;
    if (!is_digest_text(chunk.key)) return end_entry(i, corrupt("a downloaded part"));
    move_to(i, State::Fetching);
    entries_[i].fetch =
        session_->start(chunk_object_path(chunk.key), chunk_object_limit(chunk.size),
                        chunk_object_room(chunk.size));
    by_fetch_[entries_[i].fetch] = i;
  }

  // A pause holds the transfers in flight where they stand, so the progress stands still
  // at once and nothing they had taken in is fetched again; a stop lets them finish, as it
  // does every download past its control check.
  void follow_pause() {
    bool hold = run_.control->holds();
    if (hold == holding_) return;
    holding_ = hold;
    session_->set_paused(hold);
  }

  // Waits for a transfer, a worker, the earliest timer of a limited entry (which waits for
  // the end of a pause too), or, once a pause holds and nothing is on its way any more (no
  // chunk at the workers, nothing came in), for the end of the pause, as the run's control
  // checks do.
  std::vector<FetchSession::Completed> wait_for_events() {
    if (holding_ && at_workers_ == 0) {
      // Only what the transfers finished before they were held can still come in.
      std::vector<FetchSession::Completed> came = session_->poll(std::chrono::milliseconds(0));
      if (came.empty()) run_.control->wait_while_held(kPauseStep);
      return came;
    }
    Clock::time_point now = Clock::now();
    auto wait = kPauseStep;
    for (std::size_t i : live_) {
      const Entry& entry = entries_[i];
      if (entry.state == State::Limiting && !holding_) {
        auto until = std::chrono::duration_cast<std::chrono::milliseconds>(entry.wake_at - now);
        wait = std::clamp(until, std::chrono::milliseconds(0), wait);
      }
    }
    if (session_->pending() > 0 || at_workers_ > 0) return session_->poll(wait);
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    return {};
  }

  // A transfer ended: its bytes go to a worker to be decoded, checked and, unless the
  // bandwidth limit holds them back, stored. The round's jobs go over together.
  void on_fetched(FetchSession::Completed& done) {
    auto found = by_fetch_.find(done.id);
    if (found == by_fetch_.end()) return;
    std::size_t i = found->second;
    by_fetch_.erase(found);
    if (!done.bytes.ok()) return end_entry(i, std::move(done.bytes).error());
    move_to(i, State::Decoding);
    new_jobs_.push_back({i, taker_of(i), std::move(done.bytes).value()});
  }

  // A worker's loop: takes its share of the jobs, does them, and hands the results back
  // together.
  void work(std::size_t taker) {
    std::vector<Job> jobs;
    std::vector<WorkerDone> results;
    while (jobs_.take(taker, jobs)) {
      for (Job& job : jobs) results.push_back(do_job(job));
      jobs.clear();
      hand_back(results);
    }
  }

  WorkerDone do_job(Job& job) {
    std::size_t i = job.index;
    if (job.plain) return {i, store(i, job.plain)};
    const ChunkRef& chunk = *downloads_[i].chunk;
    Result<std::string> plain =
        decode_chunk(job.compressed, chunk.key, chunk.size, buffers_->take(chunk.size + 1));
    buffers_->give(std::move(job.compressed));
    if (!plain.ok()) return {i, std::move(plain).error()};
    std::shared_ptr<const std::string> bytes =
        BufferPool::share(buffers_, std::move(plain).value());
    auto delay = limiter_.add(chunk.size, run_.control->limit.load(), Clock::now());
    if (delay.count() > 0) return {i, {}, std::move(bytes), delay};
    return {i, store(i, bytes)};
  }

  // Called on worker threads: the chunk written to every staged place that uses it.
  Status store(std::size_t i, const std::shared_ptr<const std::string>& bytes) {
    for (const Place& place : downloads_[i].places) {
      RETURN_IF_ERROR(store_downloaded(run_, *run_.staged[place.staged], place.offset, bytes));
    }
    return {};
  }

  void start_store(std::size_t i) {
    move_to(i, State::Storing);
    new_jobs_.push_back({i, taker_of(i), {}, entries_[i].plain});
  }

  // A chunk is stored: the downloaded total grows and a report goes out.
  void on_stored(std::size_t i) {
    std::uint64_t total = run_.downloaded += downloads_[i].chunk->size;
    std::uint64_t rate = limiter_.rate(total, Clock::now());
    run_.report("downloading", total, 0, rate, total);
    end_entry(i, {});
  }

  void on_worker_done(WorkerDone& done) {
    std::size_t i = done.index;
    if (entries_[i].state != State::Decoding && entries_[i].state != State::Storing) return;
    if (!done.status.ok()) return end_entry(i, std::move(done.status));
    if (done.waiting) {
      entries_[i].plain = std::move(done.waiting);
      move_to(i, State::Limiting);
      entries_[i].wake_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(done.delay);
      return;
    }
    on_stored(i);
  }

  // Paused entries try again once the pause is over; limited ones whose wait is over and
  // no pause holds (or that a stop cuts short: the chunk is still stored for the next run)
  // are stored.
  void wake_due_entries() {
    Clock::time_point now = Clock::now();
    for (std::size_t i : std::vector<std::size_t>(live_)) {
      Entry& entry = entries_[i];
      if (entry.state == State::Paused && !run_.control->holds()) {
        try_start(i);
      } else if (entry.state == State::Limiting &&
                 ((entry.wake_at <= now && !holding_) || run_.control->cancelled())) {
        start_store(i);
      }
    }
  }

  // Called on worker threads. The wakeup happens under the lock, so that it is over before
  // the stage's thread can see the last results and let the session go. One wakeup per
  // batch: the stage's thread takes the whole batch when it wakes, and further wakeups
  // before then would only fail on the full wakeup channel.
  void hand_back(std::vector<WorkerDone>& results) {
    std::lock_guard lock(done_mutex_);
    bool first = worker_done_.empty();
    for (WorkerDone& done : results) worker_done_.push_back(std::move(done));
    results.clear();
    if (first) session_->wakeup();
  }

  std::vector<WorkerDone> take_worker_results() {
    std::vector<WorkerDone> finished;
    std::lock_guard lock(done_mutex_);
    finished.swap(worker_done_);
    return finished;
  }

  // The first error in the order the downloads ended; without one every key is in place.
  Status first_error() {
    if (failed_) return std::move(first_failure_);
    for (const Download& entry : downloads_)
      run_.origins.emplace(entry.chunk->key, InPlace{entry.chunk->size});
    return {};
  }

  InstallRun& run_;
  const std::vector<Download>& downloads_;
  BandwidthLimiter limiter_;
  // Chunk memory goes round: received into, decoded into, written from, then taken again.
  std::shared_ptr<BufferPool> buffers_;
  std::unique_ptr<FetchSession> session_;
  BatchQueue<Job> jobs_;
  std::vector<std::future<void>> worker_loops_;

  // Owned by the stage's thread.
  std::vector<Entry> entries_;
  Status first_failure_;
  std::unordered_map<FetchSession::FetchId, std::size_t> by_fetch_;
  std::vector<std::size_t> live_;  // started and not yet ended
  std::size_t next_ = 0;
  std::size_t transfers_ = 0;
  std::size_t backlog_ = 0;
  std::uint64_t backlog_bytes_ = 0;
  std::vector<Job> new_jobs_;  // for the workers, handed over at the end of the round
  std::size_t at_workers_ = 0;
  bool failed_ = false;   // an entry ended with an error (a stop included)
  bool holding_ = false;  // the session's transfers are held for a pause

  // Shared with the workers.
  std::mutex done_mutex_;
  std::vector<WorkerDone> worker_done_;
};

}  // namespace

void drop_assembly_records(InstallRun& run) {
  std::vector<Download>().swap(run.downloads);
  std::vector<std::unique_ptr<StagedFile>>().swap(run.staged);
  std::unordered_map<std::string_view, ChunkOrigin>().swap(run.origins);
  std::unordered_set<std::string_view>().swap(run.needed);
  // The installed build's manifest and files served the checks and the reuse plan; the
  // swap asks only whether it had them. A verify of a large build held both beside the
  // new index.
  if (run.old_index.manifest) run.old_index.manifest.emplace();
  std::map<std::string, IndexedFile>().swap(run.old_index.files);
}

Status download_chunks(InstallRun& run) {
  if (run.downloads.empty()) return {};
  return DownloadStage(run).run();
}

}  // namespace hd::install_detail
