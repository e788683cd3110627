/*
 * Runs downloads on a fixed table of worker threads, the roads. An item is either a mission,
 * meaning one whole download, or a task, meaning one part of it; add() makes and counts a mission,
 * then gives it to a free road or to the waiting list. The mission's road sends the first request,
 * settles the target file, queues the later blocks for other roads and streams the first block
 * from the response it already holds. The road table, queue, mission map and running count are
 * guarded by mutex_, the settings by settings_mutex_ and the console by print_mutex_. Waiters and
 * the destructor sleep on idle_ until the running count falls to zero.
 */
#include "download_manager/fetchwell.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>

#include "common/errors.h"
#include "common/value.h"
#include "download_manager/naming.h"
#include "recorder/recorder.h"
#include "recorder/tools.h"

namespace download_manager {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The most that one read of a body may bring, 128 KiB. It also sets how often a transfer looks for
// a cancel, since that happens after each chunk.
constexpr std::int64_t kChunk = 131072;

// An empty path counts as not given, so that callers fall through to their next choice.
bool given(const std::optional<fs::path>& path) { return path && !path->empty(); }

std::chrono::duration<double> seconds(double s) { return std::chrono::duration<double>(s); }

// Mutes the manager's print mode while a `download` waits with its own display, on every
// way out.
class Mute {
 public:
  // With `on` false the pointer is null and both ends do nothing. A count instead of a flag lets
  // downloads overlap: the mute lasts until the last of them has ended.
  Mute(std::atomic<int>& count, bool on) : count_(on ? &count : nullptr) {
    if (count_) ++*count_;
  }
  ~Mute() {
    if (count_) --*count_;
  }
  // A copy would lower the count a second time for a single raise.
  Mute(const Mute&) = delete;
  Mute& operator=(const Mute&) = delete;

 private:
  std::atomic<int>* count_;
};

// "bytes <begin>-<end>/<total>" as asked for: the block's own bytes.
bool matches_range(const std::optional<std::string>& content_range, std::int64_t begin,
                   std::int64_t end) {
  if (!content_range) return false;
  // The closing slash ends the number: without it, a request for 0-99 would also accept "bytes
  // 0-999/1000". The total after it is not compared.
  const std::string expected = "bytes " + std::to_string(begin) + "-" + std::to_string(end) + "/";
  return content_range->starts_with(expected);
}

// Streams one block (or the whole file) of `r` into the mission's file; see the cases in
// the body. `stream` is the task's stream when the caller began it already.
void _do_download(Response& r, Task& task, bool first, Task::Stream stream = {}) {
  if (!stream) stream = task._begin_stream();
  if (!stream) return;
  task._watch(r);
  Result result = Result::none;
  std::string info;
  // Zero unless the mission appends to an old file; then every block's place in the file is
  // shifted past the bytes copied from it. Read once here, so it must be set before the transfer
  // begins.
  const std::int64_t offset = task.mission().data().offset;
  // Besides answering, this records the canceled result and empties the task's cache, so every
  // loop below must leave at once when it returns true.
  auto stopped = [&] {
    const State s = task.state();
    if (s != State::cancel && s != State::done) return false;
    result = Result::canceled;
    task.clear_cache();
    return true;
  };
  try {
    const auto& range = task.range();
    // This case needs a closed range. It holds because only a split mission passes `first` as
    // true, a split plan has at least two blocks, and only the last one is open.
    if (first) {
      // The first block out of the whole file's response: exactly its bytes, in chunks.
      const std::int64_t total = *range->second + 1;
      for (std::int64_t at = 0; at < total;) {
        // The response carries the whole file, so the last read is cut to what the block still
        // lacks. A block of 300000 bytes is read as 131072, 131072 and 37856; the rest belongs to
        // other roads and stays unread.
        const std::int64_t want = std::min(kChunk, total - at);
        std::string chunk = r.read(static_cast<std::size_t>(want));
        // A cancel ends the read early: that is no short body.
        if (stopped()) break;
        if (static_cast<std::int64_t>(chunk.size()) < want)
          throw std::runtime_error("the body ended before the end of the block");
        task.add_data(std::move(chunk), at + offset);
        at += want;
        if (stopped()) break;
      }
    } else if (!range) {
      // Without a range there is no block length to check against: the first empty chunk ends the
      // body, and the data is handed over without a position.
      for (;;) {
        std::string chunk = r.read(kChunk);
        if (stopped()) break;
        if (chunk.empty()) break;
        task.add_data(std::move(chunk), std::nullopt);
      }
    } else {
      std::int64_t begin = range->first;
      for (;;) {
        std::string chunk = r.read(kChunk);
        if (stopped()) break;
        if (chunk.empty()) break;
        const auto n = static_cast<std::int64_t>(chunk.size());
        // Checked before the chunk is handed on, so that surplus bytes never reach the next
        // block's place. With a size of 50 and 40 bytes received, a chunk of 20 gives 60 and fails
        // unwritten.
        if (task.size() && begin - range->first + n > *task.size())
          throw std::runtime_error("the body is longer than the block");
        task.add_data(std::move(chunk), begin + offset);
        begin += n;
      }
      // A canceled block is short by nature and must not be turned into a failure here.
      if (result != Result::canceled && task.size() && begin - range->first != *task.size())
        throw std::runtime_error("the body ended before the end of the block");
    }
  } catch (const std::exception& e) {
    result = Result::failed;
    info = "下载失败。" + std::to_string(r.status()) + " " + e.what();
  }
  if (result == Result::none) result = Result::success;
  // A failure keeps its status and reason as info; the other results carry the file's path.
  if (result != Result::failed) {
    const auto path = task.path();
    info = path ? path->string() : "None";
  }
  r.close();
  // Ended before the task is: its end may be the break of the mission, which waits for it.
  stream.end();
  task._set_done(result, info);
}

// The block plan over a file of `size` bytes in blocks of `block`: the last block's end
// is open.
std::vector<Task::Range> block_plan(std::int64_t size, std::int64_t block) {
  // For 120 bytes in blocks of 50 this gives 0-49, 50-99 and 100-119, whose end is then opened.
  // Both numbers must be positive: a zero size leaves no last block to open, and a zero block
  // never advances.
  std::vector<Task::Range> plan;
  for (std::int64_t begin = 0; begin < size; begin += block)
    plan.emplace_back(begin, std::min(begin + block, size) - 1);
  plan.back().second.reset();
  return plan;
}

}  // namespace

Fetchwell::Fetchwell(FetchwellOptions options) {
  // Without a road every item would stay in the waiting list for good.
  if (options.roads < 1) throw std::invalid_argument("roads must be at least 1");
  threads_ = std::vector<Road>(static_cast<std::size_t>(options.roads));
  // goal_path wins over save_path, and the current directory stands in when neither is given.
  set_save_path(given(options.goal_path)   ? options.goal_path
                : given(options.save_path) ? options.save_path
                                           : fs::path("."));
  set_file_exists(options.file_exists);
  set_block_size(std::string("50M"));
  if (options.session)
    set().driver(options.session);
  else
    set().driver(options.driver);
}

Fetchwell::~Fetchwell() {
  // Threads are gathered under the lock but joined after it is released: a display takes mutex_ on
  // each pass, so joining it with the lock held would deadlock.
  std::vector<std::thread> threads;
  {
    common::UniqueLock lock(mutex_);
    // Both conditions are needed. The count covers missions that still wait in the queue, while a
    // road can stay busy a little after its mission has left the count.
    idle_.wait(lock, [&]() RH_REQUIRES(mutex_) {
      if (running_count_ > 0) return false;
      for (const Road& road : threads_)
        if (road.busy) return false;
      return true;
    });
    for (Road& road : threads_)
      if (road.thread.joinable()) threads.push_back(std::move(road.thread));
    for (auto& thread : retired_) threads.push_back(std::move(thread));
    retired_.clear();
    for (auto& thread : displays_) threads.push_back(std::move(thread));
    displays_.clear();
  }
  for (auto& thread : threads) thread.join();
}

std::pair<Result, std::string> Fetchwell::operator()(std::string_view file_url,
                                                     DownloadOptions options) {
  return download(file_url, std::move(options));
}

Setter& Fetchwell::set() {
  // Made on first use, once even if several threads ask together. The constructor already calls
  // this.
  std::call_once(setter_once_, [&] { setter_ = std::make_unique<Setter>(*this); });
  return *setter_;
}

int Fetchwell::roads() const {
  common::MutexLock lock(mutex_);
  return static_cast<int>(threads_.size());
}

int Fetchwell::retry() const {
  // A negative own value means not set; then the page decides, and without a page the fixed
  // default does. Zero is a real setting and gives a single attempt. interval() and timeout()
  // choose in the same way.
  if (const int own = retry_; own >= 0) return own;
  if (const auto p = page()) return p->retry_times();
  return 3;
}

double Fetchwell::interval() const {
  if (const double own = interval_; own >= 0) return own;
  if (const auto p = page()) return p->retry_interval();
  return 5;
}

double Fetchwell::timeout() const {
  if (const double own = timeout_; own >= 0) return own;
  if (const auto p = page()) return p->timeout();
  return 20;
}

std::size_t Fetchwell::waiting_list() const {
  common::MutexLock lock(mutex_);
  return waiting_list_.size();
}

std::shared_ptr<http::Session> Fetchwell::session() const {
  common::MutexLock lock(settings_mutex_);
  return session_;
}

bool Fetchwell::is_running() const {
  common::MutexLock lock(mutex_);
  return running_count_ > 0;
}

// Returns a copy, so that callers can loop over it and call into missions without holding mutex_,
// which _when_mission_done() takes.
std::map<int, std::shared_ptr<Mission>> Fetchwell::missions() const {
  common::MutexLock lock(mutex_);
  return missions_;
}

std::optional<std::string> Fetchwell::encoding() const {
  common::MutexLock lock(settings_mutex_);
  return encoding_;
}

std::shared_ptr<PageSource> Fetchwell::page() const {
  common::MutexLock lock(settings_mutex_);
  return page_;
}

std::optional<std::string> Fetchwell::save_path() const {
  common::MutexLock lock(settings_mutex_);
  return save_path_;
}

void Fetchwell::set_save_path(std::optional<fs::path> path) {
  common::MutexLock lock(settings_mutex_);
  save_path_ = path ? std::optional<std::string>(path->string()) : std::nullopt;
}

std::string Fetchwell::file_exists() const {
  common::MutexLock lock(settings_mutex_);
  return file_exists_;
}

void Fetchwell::set_file_exists(std::string_view mode) {
  // Resolved before the lock and before the assignment, so that the old mode stays if this throws.
  std::string full = get_file_exists_mode(mode);
  common::MutexLock lock(settings_mutex_);
  file_exists_ = std::move(full);
}

std::int64_t Fetchwell::block_size() const { return block_size_; }
void Fetchwell::set_block_size(const BlockSize& size) { block_size_ = block_size_bytes(size); }

void Fetchwell::_set_logger(std::function<void(const std::vector<Json>&)> logger) {
  common::MutexLock lock(settings_mutex_);
  logger_ = std::move(logger);
}

std::shared_ptr<recorder::Recorder> Fetchwell::_logger() const {
  common::MutexLock lock(settings_mutex_);
  return log_recorder_;
}

void Fetchwell::_set_log_recorder(std::shared_ptr<recorder::Recorder> recorder) {
  // The sink holds its own reference, copied before the parameter is moved below. A _log() call
  // still running on the old sink thus keeps its recorder alive after a replacement.
  auto sink = [recorder](const std::vector<Json>& row) {
    recorder->add_data(common::Value(Json(row)));
  };
  common::MutexLock lock(settings_mutex_);
  log_recorder_ = std::move(recorder);
  logger_ = std::move(sink);
}

bool Fetchwell::_has_logger() const {
  common::MutexLock lock(settings_mutex_);
  return static_cast<bool>(logger_);
}

void Fetchwell::_set_encoding(std::optional<std::string> encoding) {
  common::MutexLock lock(settings_mutex_);
  encoding_ = std::move(encoding);
}

// Changes the number of roads only while the manager is idle, and returns false otherwise: running
// roads find their entry by index, so the table must not be replaced under them.
bool Fetchwell::_set_roads(int num) {
  std::vector<std::thread> finished;
  {
    common::MutexLock lock(mutex_);
    if (running_count_ > 0) return false;
    for (const Road& road : threads_)
      if (road.busy) return false;
    if (static_cast<std::size_t>(num) == threads_.size()) return true;
    // A road that has finished still owns a joinable thread, and destroying such a thread object
    // would end the program. They are moved out before the table is replaced.
    for (Road& road : threads_)
      if (road.thread.joinable()) finished.push_back(std::move(road.thread));
    for (auto& thread : retired_) finished.push_back(std::move(thread));
    retired_.clear();
    threads_ = std::vector<Road>(static_cast<std::size_t>(num));
  }
  for (auto& thread : finished) thread.join();
  return true;
}

void Fetchwell::_set_session(std::shared_ptr<http::Session> session) {
  common::MutexLock lock(settings_mutex_);
  session_ = std::move(session);
}

void Fetchwell::_set_page(std::shared_ptr<PageSource> page) {
  common::MutexLock lock(settings_mutex_);
  page_ = std::move(page);
}

// --- Intake and roads ---

std::shared_ptr<Mission> Fetchwell::add(std::string_view file_url, AddOptions options) {
  int id;
  {
    common::MutexLock lock(mutex_);
    id = ++missions_num_;
  }
  // A mission that is refused or cannot be made is neither registered nor counted as
  // running; its number stays used.
  std::string mode = options.file_exists ? get_file_exists_mode(*options.file_exists) : "";
  // No mode given for this download means the manager's own mode, as with the folder, split and
  // encoding below.
  if (mode.empty()) mode = file_exists();
  std::string folder = given(options.goal_path)   ? options.goal_path->string()
                       : given(options.save_path) ? options.save_path->string()
                                                  : save_path().value_or(".");
  const bool split = options.split.value_or(split_);
  auto mission = std::make_shared<Mission>(
      id, *this, file_url, std::move(folder), std::move(options.rename), std::move(options.suffix),
      std::move(mode), split, encoding(), std::move(options.kwargs));
  {
    common::MutexLock lock(mutex_);
    // Registered and counted before a road can get it. A quick mission may end before add()
    // returns, and _when_mission_done() would then lower a count that was never raised.
    missions_[id] = mission;
    ++running_count_;
  }
  _run_or_wait(mission);
  return mission;
}

std::pair<Result, std::string> Fetchwell::download(std::string_view file_url,
                                                   DownloadOptions options) {
  // Comes before add(), so that the mute already covers the mission's start.
  Mute mute(mute_count_, options.show_msg);
  AddOptions add_options{
      .save_path = given(options.goal_path) ? options.goal_path : options.save_path,
      .rename = std::move(options.rename),
      .suffix = std::move(options.suffix),
      .file_exists = std::move(options.file_exists),
      .split = false,
      .kwargs = std::move(options.kwargs),
  };
  const auto mission = add(file_url, std::move(add_options));
  auto outcome = mission->wait(options.show_msg, 0);
  // The result line is decided after the mission shows its end: stay muted until then.
  mission->_wait_reported();
  return outcome;
}

std::shared_ptr<Mission> Fetchwell::get_mission(int id) const {
  common::MutexLock lock(mutex_);
  const auto found = missions_.find(id);
  if (found == missions_.end()) throw common::KeyError(std::to_string(id));
  return found->second;
}

std::vector<std::shared_ptr<Mission>> Fetchwell::get_failed_missions() const {
  std::vector<std::shared_ptr<Mission>> failed;
  for (const auto& [id, mission] : missions())
    if (mission->result() == Result::failed) failed.push_back(mission);
  return failed;
}

std::pair<Result, std::string> Fetchwell::wait(const std::shared_ptr<Mission>& mission, bool show,
                                               double timeout) {
  return mission->wait(show, timeout);
}

std::optional<std::pair<Result, std::string>> Fetchwell::wait(int mission_id, bool show,
                                                              double timeout) {
  // Number 0 stands for all missions. That form has no single outcome to return, hence the empty
  // optional.
  if (mission_id == 0) {
    wait(timeout, show);
    return std::nullopt;
  }
  return get_mission(mission_id)->wait(show, timeout);
}

void Fetchwell::wait(double timeout, bool show) {
  // The display replaces the timed wait: it runs until no mission is running, and the timeout is
  // not used.
  if (show) {
    this->show(false);
    return;
  }
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds(timeout));
  common::UniqueLock lock(mutex_);
  // A timeout of 0 means no limit. Waiting in slices of 100 ms keeps the overrun past the deadline
  // small even if nobody signals.
  while (running_count_ > 0 && (timeout == 0 || Clock::now() < end))
    idle_.wait_for(lock, std::chrono::milliseconds(100));
}

void Fetchwell::cancel() {
  for (const auto& [id, mission] : missions()) mission->cancel();
}

// --- Progress display ---

namespace {

// What a road shows: "M<mission> <rate>% <item>" or "空闲".
std::string road_text(const std::shared_ptr<BaseTask>& item) {
  if (!item) return "空闲";
  int number;
  std::optional<double> rate;
  // The casts are unchecked and rely on is_mission() alone. A task shows its mission's number and
  // rate, not figures of its own.
  if (item->is_mission()) {
    const auto& mission = static_cast<const Mission&>(*item);
    number = mission.id();
    rate = mission.rate();
  } else {
    const auto& task = static_cast<const Task&>(*item);
    number = task.mid();
    rate = task.mission().rate();
  }
  return "M" + std::to_string(number) + " " +
         (rate ? common::format_float(*rate) : std::string("None")) + "% " + item->to_string();
}

}  // namespace

// Draws in the calling thread, or in a thread of its own that the destructor joins. The first
// argument to _show() is the least time to stay up when nothing runs yet: 0.1 s in place, 2 s in
// the background.
void Fetchwell::show(bool asyn, bool keep) {
  if (!asyn) {
    _show(0.1, keep);
    return;
  }
  common::MutexLock lock(mutex_);
  displays_.emplace_back(&Fetchwell::_show, this, 2.0, keep);
}

void Fetchwell::_show(double wait, bool keep) {
  // The flag is shared by all displays of this manager, so a new display also clears an earlier
  // stop.
  stop_printing_ = false;
  std::thread reader;
  if (keep) reader = std::thread(&Fetchwell::_stop_show, this);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds(wait));
  std::size_t roads = 0;
  // A kept display ends only through the flag; the others end once no mission runs and the minimum
  // time is over.
  while (!stop_printing_ && (keep || is_running() || Clock::now() < end)) {
    // One snapshot per pass: the lines all come from the same moment of the road table.
    std::vector<std::shared_ptr<BaseTask>> items;
    std::size_t waiting;
    {
      common::MutexLock lock(mutex_);
      waiting = waiting_list_.size();
      // The copied pointers keep the items alive while their text is built after the lock is
      // released. A road that has just been assigned is busy with a null item and shows as idle
      // for that pass.
      for (const Road& road : threads_) items.push_back(road.busy ? road.mission : nullptr);
    }
    roads = items.size();
    // The escape code clears each line before it is written, so that a shorter text leaves no
    // remains of the longer one before it.
    std::string pass = "\x1b[K等待任务数：" + std::to_string(waiting) + "\n";
    for (std::size_t k = 0; k < items.size(); ++k)
      pass += "\x1b[K线程" + std::to_string(k) + "：" + road_text(items[k]) + "\n";
    // Moves the cursor back to the waiting line, so that the next pass draws over this one. Three
    // roads make four lines, hence the one added.
    pass += "\x1b[" + std::to_string(roads + 1) + "A\r";
    {
      common::MutexLock lock(print_mutex_);
      std::cout << pass << std::flush;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // Zero here means that no pass was drawn, so the number is taken from the table instead.
  if (roads == 0) roads = static_cast<std::size_t>(this->roads());
  // The cursor rests on the waiting line; one step down skips it, and the road lines are then
  // overwritten as idle.
  std::string last = "\x1b[1B";
  for (std::size_t i = 0; i < roads; ++i) last += "\x1b[K线程" + std::to_string(i) + "：空闲\n";
  last += "\n";
  {
    common::MutexLock lock(print_mutex_);
    std::cout << last << std::flush;
  }
  if (reader.joinable()) reader.join();
}

void Fetchwell::_stop_show() {
  // Polled with a time limit, so that the reader also ends when another display's reader
  // stopped the display first. The end of input, or an input that cannot be read, counts as
  // Enter: otherwise a kept display could never end.
  for (;;) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Looked at only when no input came within the 100 ms, which bounds how long the join in
      // _show() waits.
      if (stop_printing_) return;
      continue;
    }
    // Takes one byte per pass and drops whatever comes before the newline.
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
  }
  stop_printing_ = true;
}

// The caller must hold mutex_ until it has marked the road busy; otherwise two callers could be
// given the same one.
std::optional<int> Fetchwell::_get_usable_thread() const {
  for (std::size_t i = 0; i < threads_.size(); ++i)
    if (!threads_[i].busy) return static_cast<int>(i);
  return std::nullopt;
}

// The check for a free road and the push to the queue share one lock with the check by which
// _run() leaves its loop. Either that road sees the new item or this call sees the road free, so
// no item is left in the queue with nobody to take it.
void Fetchwell::_run_or_wait(std::shared_ptr<BaseTask> item) {
  std::vector<std::thread> finished;
  {
    common::MutexLock lock(mutex_);
    if (const auto road = _get_usable_thread()) {
      Road& r = threads_[static_cast<std::size_t>(*road)];
      // The old thread has ended but is still joinable, and assigning over a joinable thread ends
      // the program. It is set aside first and joined below.
      if (r.thread.joinable()) retired_.push_back(std::move(r.thread));
      // Set here, not by the new thread, so that the road is taken before the lock is released.
      r.busy = true;
      r.mission = nullptr;
      r.thread = std::thread(&Fetchwell::_run, this, *road, std::move(item));
    } else {
      waiting_list_.push_back(std::move(item));
      queue_changed_.notify_one();
    }
    // Swapped out to be joined without the lock. A road may itself call this from
    // _download_mission(), but it is busy then, so its own thread cannot be in the list and it
    // never joins itself.
    finished.swap(retired_);
  }
  // Threads of roads that were free: each has left its loop.
  for (auto& thread : finished) thread.join();
}

// The loop of one road: it carries out its item, then takes the oldest one waiting, and ends when
// the queue is empty. A later item starts a new thread for the road.
void Fetchwell::_run(int id, std::shared_ptr<BaseTask> item) {
  const auto road = static_cast<std::size_t>(id);
  for (;;) {
    {
      common::MutexLock lock(mutex_);
      threads_[road].mission = item;
    }
    try {
      _download(*item, id);
    } catch (const std::exception& e) {
      // The item ends with the error; the road goes on.
      if (item->is_mission())
        static_cast<Mission&>(*item)._break_mission(Result::failed, e.what());
      else
        item->_set_done(Result::failed, e.what());
    }
    item.reset();
    common::UniqueLock lock(mutex_);
    if (!waiting_list_.empty())
      queue_changed_.wait_for(lock, std::chrono::milliseconds(500),
                              [&]() RH_REQUIRES(mutex_) { return !waiting_list_.empty(); });
    if (waiting_list_.empty()) {
      // Done under the same lock as the check for an empty queue. The road's last item stays in
      // the table, which is why _show() reads it only for busy roads.
      threads_[road].busy = false;
      idle_.notify_all();
      return;
    }
    item = std::move(waiting_list_.front());
    waiting_list_.pop_front();
  }
}

void Fetchwell::_print(const std::string& line) const {
  common::MutexLock lock(print_mutex_);
  std::cout << line << std::endl;
}

void Fetchwell::_log(const std::vector<Json>& row) {
  std::function<void(const std::vector<Json>&)> logger;
  {
    common::MutexLock lock(settings_mutex_);
    // The callback is copied, so that a slow write does not hold up everyone who reads a setting.
    logger = logger_;
  }
  if (!logger) return;
  // A log file that cannot be written must not end the mission or keep the manager counted
  // as running; the recorder keeps the rows it could not write for its next write.
  try {
    logger(row);
  } catch (const std::exception& e) {
    common::MutexLock lock(print_mutex_);
    std::cerr << "log file not written: " << e.what() << std::endl;
  }
}

// Ends the manager's account of a mission and must run once for each one that add() counted.
// Printing and logging come before the count drops, so that whoever waits on the count returns
// after the result line and the log row are out.
void Fetchwell::_when_mission_done(Mission& mission) {
  const Result result = mission.result();
  const Mode print = _print_mode(), log = _log_mode();
  if (print == Mode::all || (print == Mode::failed && result == Result::failed))
    _print("[" + std::string(result_text(result)) + "] " + mission.data().url + " " +
           mission.info());
  if (log == Mode::all || (log == Mode::failed && result == Result::failed))
    _log({"下载结果", mission.data().url, mission.data().save_path,
          mission.data().rename ? Json(*mission.data().rename) : Json(nullptr),
          mission.data().kwargs.to_log_json()});
  common::MutexLock lock(mutex_);
  // Those who wait on the count wait for its end.
  if (--running_count_ == 0) idle_.notify_all();
}

// --- Requests ---

Connected Fetchwell::_connect(const std::string& url, http::Session& session,
                              const HeaderMap& headers, const std::string& method,
                              const std::optional<std::string>& encoding,
                              const RequestArgs& kwargs) {
  HeaderMap sent = headers;
  // Headers given for this request replace the mission's headers of the same name.
  if (kwargs.headers) sent.update(*kwargs.headers);
  // Sizes, ranges and the bytes written count alike only for the body as stored.
  if (!(kwargs.headers && kwargs.headers->contains("Accept-Encoding")))
    sent.set("Accept-Encoding", "identity");
  http::RequestOptions options;
  options.headers = sent.to_http();
  // Two levels of optional: no entry and an entry without a value both leave the request's default
  // limits untouched. A value of zero or less is raised to one millisecond below.
  if (kwargs.timeout && *kwargs.timeout) {
    const double limit = std::max(**kwargs.timeout, 0.001);
    options.connect_timeout = limit;
    options.read_timeout = limit;
  }
  // A raw body wins over JSON when both are given, and a Content-Type already set by the caller is
  // kept.
  if (kwargs.data) {
    options.body = *kwargs.data;
  } else if (kwargs.json) {
    options.body = kwargs.json->dump();
    if (!options.headers.contains("Content-Type"))
      options.headers.set("Content-Type", "application/json");
  }

  // Outlives the attempts: if a later attempt throws, the last response received still decides the
  // outcome, and its status is reported in place of the error text.
  std::unique_ptr<Response> held;
  std::optional<std::string> error;
  // The first try is not a retry: a setting of 3 makes up to four attempts.
  const int attempts = retry() + 1;
  for (int i = 0; i < attempts; ++i) {
    try {
      if (method == "get" || method == "post") {
        auto stream =
            method == "get" ? session.get_stream(url, options) : session.post_stream(url, options);
        held = std::make_unique<Response>(std::move(stream));
      }
      if (held && held->ok()) {
        // Inside the try block, so that a failure to settle the encoding uses up an attempt like a
        // failed connection.
        set_charset(*held, encoding);
        return {std::move(held), "Success"};
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    // These two answers are taken as final; other error statuses are tried again.
    if (held && (held->status() == 403 || held->status() == 404)) break;
    // No pause after the last attempt: with 3 retries there are pauses after the first three tries
    // only.
    if (i < retry()) std::this_thread::sleep_for(seconds(interval()));
  }
  // No attempt brought a response, so the text of the last exception is all there is to report.
  if (!held) return {nullptr, error.value_or("连接失败")};
  // The last usable response failed its encoding step.
  if (held->ok()) return {nullptr, error.value_or("连接失败")};
  const int status = held->status();
  return {std::move(held), "状态码：" + std::to_string(status)};
}

// --- Execution ---

void Fetchwell::_download(BaseTask& item, int thread_id) {
  // An item can end while it waits in the queue; the road then just moves on.
  if (item.is_done()) return;
  if (item.is_mission())
    _download_mission(static_cast<Mission&>(item), thread_id);
  else
    _download_task(static_cast<Task&>(item));
}

void Fetchwell::_download_task(Task& task) {
  Mission& mission = task.mission();
  // Held until the block has left its stream: the session outlives every transfer on it.
  const auto session = mission.session();
  if (!session) return;
  // A copy, because the Range header belongs to this block alone while the mission's arguments
  // serve all its blocks.
  RequestArgs args = mission.data().kwargs;
  HeaderMap headers = args.headers.value_or(HeaderMap());
  // Read without a check: a queued task must have a range. Only tasks after the first are queued.
  const auto& [begin, end] = *task.range();
  // A closed block asks for "bytes=50-99", the open last one for "bytes=100-".
  headers.set("Range", "bytes=" + std::to_string(begin) + "-" + (end ? std::to_string(*end) : ""));
  args.headers = std::move(headers);
  Connected got = _connect(mission.data().url, *session, mission.headers(), mission.method(),
                           mission.encoding(), args);
  if (!got.ok()) {
    task._set_done(Result::failed, got.info);
    return;
  }
  // A server that ignores the range answers with the whole file: never write that at the
  // block's place.
  const std::int64_t last = end ? *end : begin + task.size().value_or(0) - 1;
  if (got.response->status() != 206 ||
      !matches_range(got.response->headers().get("Content-Range"), begin, last)) {
    const std::string info = "下载失败。" + std::to_string(got.response->status()) +
                             " 响应不是所请求的字节范围：" +
                             got.response->headers().get("Content-Range").value_or("None");
    // Dropped before the task is reported as failed, but after the text above has read its
    // headers.
    got.response.reset();
    task._set_done(Result::failed, info);
    return;
  }
  _do_download(*got.response, task, false);
}

void Fetchwell::_download_mission(Mission& mission, int thread_id) {
  if (!mission._start()) return;
  const MissionData& data = mission.data();
  if (_print_mode() == Mode::all) _print("开始下载：" + data.url);
  if (_log_mode() == Mode::all) _log({"开始下载", data.url});

  const fs::path folder = fs::absolute(clean_folder(data.save_path));
  fs::create_directories(folder);
  // With a fixed name the skip can be decided without any request. Otherwise the name depends on
  // the response, and get_file_info() decides further down.
  if (data.file_exists == "skip" && data.rename && !data.rename->empty()) {
    // The name as every mode names the file: a rename holding a path stays in the folder.
    const std::string name = recorder::make_valid_name(clean_name_text(*data.rename));
    const fs::path named = folder / name;
    // A name of dots alone, such as "..", names no file here. A path that temporary_at() reports
    // is not taken as a finished file either.
    if (name.find_first_not_of('.') != std::string::npos && fs::is_regular_file(named) &&
        !temporary_at(named)) {
      mission._set_path(named);
      mission._set_done(Result::skipped, named.string());
      return;
    }
  }

  const auto session = mission.session();
  if (!session) return;
  // Sent without a range of its own: the same response tells the file's size and then supplies the
  // first block, which saves a request.
  Connected got = _connect(data.url, *session, mission.headers(), mission.method(),
                           mission.encoding(), data.kwargs);
  if (mission._ended()) return;  // cancelled while the request ran: the response goes unread
  if (!got.ok()) {
    mission._break_mission(Result::failed, got.info);
    return;
  }
  Response& response = *got.response;

  // Opens a section that _leave_target() must close on every way out, including exceptions; hence
  // the catch and rethrow below. _run() then ends the mission with the error.
  if (!mission._enter_target()) return;
  FileInfo info;
  try {
    info = get_file_info(response, folder.string(), data.rename, data.suffix, data.file_exists,
                         mission.encoding(), targets_, [&] { return mission._ended(); });
  } catch (...) {
    mission._leave_target();
    throw;
  }
  const bool taken = mission._take_target(info);
  if (!taken) {
    // Cancelled while the target was made: the file it made goes, and the path is free.
    drop_temporary(info);
    // Released after the temporary file is dropped, so that another mission given this path does
    // not meet the leftover.
    release_target(info, targets_);
  }
  mission._leave_target();
  if (!taken) return;
  if (info.skip) {
    mission._set_done(Result::skipped, info.path.string());
    return;
  }
  // A cancel meanwhile ends a long copy early; the mission then makes no blocks.
  if (info.append) mission.data_->offset = copy_old_bytes(info, [&] { return mission._ended(); });

  const std::int64_t block = block_size();
  const auto accept_ranges = response.headers().get("Accept-Ranges");
  // Splitting needs a known size above one block and a server that states "bytes" for ranges. A
  // file exactly one block long stays whole, so a plan made here has at least two blocks.
  const bool split = data.split && info.size && *info.size != 0 && *info.size > block &&
                     accept_ranges && *accept_ranges == "bytes";
  const auto plan = split ? block_plan(*info.size, block) : std::vector<Task::Range>();
  // The first task comes back with its stream already begun, to be handed on to _do_download(). No
  // first task means there is nothing left to transfer.
  auto [first, stream] = mission._make_tasks(plan, block);
  if (!first) return;
  const auto tasks = mission.tasks();
  // Queued before this road starts its own transfer, so that other roads can work alongside it.
  // Counting starts at 1 because task 0 is streamed here, and a mission that ends meanwhile queues
  // no more.
  for (std::size_t k = 1; k < tasks.size() && !mission._ended(); ++k) _run_or_wait(tasks[k]);
  {
    common::MutexLock lock(mutex_);
    // From here on the display shows this road at work on the block instead of the mission.
    threads_[static_cast<std::size_t>(thread_id)].mission = first;
  }
  // Unsplit, the response is read to its end; split, only the first block's bytes are taken from
  // it.
  _do_download(response, *first, split, std::move(stream));
}

}  // namespace download_manager
