#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "http/client.h"
#include "http/request.h"
#include "http/session_impl.h"
#include "http/transfer.h"

namespace http {

// --- Streamed bodies ---

// A streamed body. Its reader runs the transfer on its own thread as it reads, so that no
// other thread hands it the pieces of a short body. A long body (past kHandOff) goes on on a
// thread of its own, which runs ahead into the bounded buffer while the reader is busy with
// what it read. Another thread may only end the transfer (`interrupt`).
struct StreamedResponse::State {
  // The transfer holds back while its share of kBudget is unread, or what the reader asks
  // for. One stream alone runs furthest ahead of a reader busy writing; many at once share
  // the budget, because each transfer thread's malloc arena keeps about twice what its
  // stream buffered at most: sixteen streams at the largest share held 50-64 MB, at the
  // least about 38 MB, at the same rate.
  static constexpr std::size_t kBudget = std::size_t{4} << 20;
  static constexpr std::size_t kMostShare = std::size_t{3} << 18;
  static constexpr std::size_t kLeastShare = std::size_t{1} << 18;
  static inline std::atomic<std::size_t> live{0};  // streams of this process not yet ended

  State() { live.fetch_add(1, std::memory_order_relaxed); }
  ~State() { live.fetch_sub(1, std::memory_order_relaxed); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // How much unread body holds the transfer back now.
  std::size_t bound() const {
    const std::size_t streams = std::max<std::size_t>(1, live.load(std::memory_order_relaxed));
    return std::max(std::clamp(kBudget / streams, kLeastShare, kMostShare), wanted);
  }
  // A body still coming after this many bytes gets its own thread.
  static constexpr std::size_t kHandOff = std::size_t{1} << 20;

  std::mutex mutex;  // guards what follows up to `interrupt`
  std::condition_variable changed;
  // Filled up to the size the reader last asked for, so that a read of that size mostly
  // takes a whole piece as it is, without copying it again.
  std::deque<std::string> pieces;
  std::size_t front_used = 0;                     // bytes of pieces.front() already handed out
  std::size_t buffered = 0;                       // unread bytes in `pieces`
  std::size_t received = 0;                       // bytes of the body so far
  std::size_t wanted = 0;                         // what the reader waits for
  std::size_t piece_size = std::size_t{1} << 17;  // the reader's last read size
  bool closed = false;                            // the reader let go, or an interrupt came
  bool behind = false;                            // the transfer runs on a thread of its own
  bool finished = false;                          // the transfer returned or threw
  std::exception_ptr error;                       // why the transfer broke
  // The two sides wake each other only while the other waits.
  bool reader_waiting = false;
  bool transfer_waiting = false;
  Interrupt interrupt;  // ends the transfer now, also while it waits for the server

  // Set while the reader runs the transfer, before any thread of its own:
  bool head_ready = false;  // status, URL and headers below are set
  Response head;            // without body
  std::function<void(const Response&)> on_head;
  std::function<bool()> enough;       // the reader has what it waits for
  std::unique_ptr<Stepper> exchange;  // the transfer, until it ends

  // Ends the transfer from any thread; reads give the empty text from now on.
  void stop() {
    {
      std::lock_guard lock(mutex);
      closed = true;
      pieces.clear();
      buffered = 0;
    }
    changed.notify_all();
    interrupt.fire();
  }

  // Runs the transfer until `until` says so or it ends: true when it ended.
  bool step(const std::function<bool()>& until) {
    std::optional<Response> last;
    std::exception_ptr thrown;
    try {
      exchange->resume();
      last = exchange->advance(&until);
      if (!last) return false;
    } catch (...) {
      thrown = std::current_exception();
    }
    if (last && !head_ready) {  // a response without a blank line seen, such as HTTP/0.9
      head.status = last->status;
      head.url = last->url;
      head.headers = last->headers;
      head_ready = true;
    }
    // Its handle, with the connection it may keep alive, goes back at once.
    exchange.reset();
    std::lock_guard lock(mutex);
    error = thrown;
    finished = true;
    changed.notify_all();
    return true;
  }

  // The transfer on a thread of its own, from the reader's hand-off to its end.
  static void run_behind(State* s) {
    // Also once it paused itself: the reader may have caught up since, and only a resume
    // lets it go on.
    const std::function<bool()> held_back = [s] {
      if (s->exchange->transfer().paused) return true;
      std::lock_guard lock(s->mutex);
      return s->closed || s->buffered >= s->bound();
    };
    for (;;) {
      {
        std::unique_lock lock(s->mutex);
        while (!s->closed && s->buffered >= s->bound()) {
          s->transfer_waiting = true;
          s->changed.wait(lock);
          s->transfer_waiting = false;
        }
        if (s->closed) {
          // Dropped with its connection; the last touch of the state, as below.
          lock.unlock();
          s->exchange.reset();
          lock.lock();
          s->finished = true;
          s->changed.notify_all();
          return;
        }
      }
      // The last touch of the state: once `finished` shows, the reader may free it.
      if (s->step(held_back)) return;
    }
  }
};

StreamedResponse::StreamedResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamedResponse::StreamedResponse(StreamedResponse&&) noexcept = default;
StreamedResponse& StreamedResponse::operator=(StreamedResponse&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}
StreamedResponse::~StreamedResponse() { close(); }

int StreamedResponse::status() const { return state_->head.status; }
bool StreamedResponse::ok() const { return status() < 400 || status() > 599; }
const std::string& StreamedResponse::url() const { return state_->head.url; }
const Headers& StreamedResponse::headers() const { return state_->head.headers; }

std::string StreamedResponse::read(std::size_t size) {
  if (size == 0) throw std::invalid_argument("read size must be above 0");
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.closed) return {};
  s.wanted = size;
  s.piece_size = size;
  if (s.transfer_waiting) s.changed.notify_all();
  while (s.buffered < size && !s.finished && !s.closed) {
    if (s.behind) {
      s.reader_waiting = true;
      s.changed.wait(lock);
      s.reader_waiting = false;
    } else if (s.received >= State::kHandOff) {
      s.behind = true;
      std::thread(&State::run_behind, &s).detach();
    } else {
      lock.unlock();
      s.step(s.enough);
      lock.lock();
    }
  }
  if (s.closed) return {};
  if (s.buffered < size && s.error) std::rethrow_exception(s.error);
  const std::size_t take = std::min(size, s.buffered);
  std::string out;
  if (take > 0 && s.front_used == 0 && s.pieces.front().size() == take) {
    out = std::move(s.pieces.front());
    s.pieces.pop_front();
  } else {
    out.reserve(take);
  }
  while (out.size() < take) {
    const std::string& front = s.pieces.front();
    const std::size_t n = std::min(take - out.size(), front.size() - s.front_used);
    out.append(front, s.front_used, n);
    s.front_used += n;
    if (s.front_used == front.size()) {
      s.pieces.pop_front();
      s.front_used = 0;
    }
  }
  s.buffered -= take;
  s.wanted = 0;
  if (s.transfer_waiting) s.changed.notify_all();
  return out;
}

void StreamedResponse::close() {
  if (!state_) return;
  State& s = *state_;
  // A transfer that waits for a silent server is woken, not waited for.
  s.stop();
  std::unique_lock lock(s.mutex);
  if (s.behind) {
    s.changed.wait(lock, [&] { return s.finished; });
    return;
  }
  lock.unlock();
  // An unfinished transfer is dropped with its connection.
  s.exchange.reset();
  lock.lock();
  s.finished = true;
}

void StreamedResponse::interrupt() {
  if (state_) state_->stop();
}

namespace {

using MakeExchange = std::function<std::unique_ptr<Stepper>(
    RequestOptions, const std::function<void(const Response&)>*, Interrupt*)>;

std::unique_ptr<StreamedResponse::State> start_stream(const MakeExchange& make,
                                                      RequestOptions options) {
  if (options.on_chunk) throw std::invalid_argument("a streamed request takes no on_chunk");
  auto holder = std::make_unique<StreamedResponse::State>();
  StreamedResponse::State* s = holder.get();
  options.on_chunk = [s](const Response&, std::string_view piece) {
    std::lock_guard lock(s->mutex);
    if (s->closed) return false;
    s->buffered += piece.size();
    s->received += piece.size();
    while (!piece.empty()) {
      if (s->pieces.empty() || s->pieces.back().size() >= s->piece_size) {
        s->pieces.emplace_back();
        s->pieces.back().reserve(s->piece_size);
      }
      std::string& back = s->pieces.back();
      const std::size_t n = std::min(piece.size(), s->piece_size - back.size());
      back.append(piece.substr(0, n));
      piece.remove_prefix(n);
    }
    if (s->reader_waiting && s->buffered >= s->wanted) s->changed.notify_all();
    return true;
  };
  s->on_head = [s](const Response& response) {
    s->head.status = response.status;
    s->head.url = response.url;
    s->head.headers = response.headers;
    s->head_ready = true;
  };
  s->enough = [s] {
    if (s->exchange->transfer().paused) return true;
    if (!s->head_ready) return false;
    std::lock_guard lock(s->mutex);
    return s->closed || s->buffered >= s->wanted;
  };
  s->exchange = make(std::move(options), &s->on_head, &s->interrupt);
  s->exchange->transfer().hold_back = [s] {
    std::lock_guard lock(s->mutex);
    return s->buffered >= s->bound();
  };
  // Up to the head; a small body mostly comes with it.
  s->step(s->enough);
  if (!s->head_ready) std::rethrow_exception(s->error);
  return holder;
}

}  // namespace

StreamedResponse Session::get_stream(std::string_view url, RequestOptions options) {
  const std::string target(url);
  return StreamedResponse(start_stream(
      [&](RequestOptions o, const std::function<void(const Response&)>* on_head,
          Interrupt* interrupt) -> std::unique_ptr<Stepper> {
        return std::make_unique<Impl::Exchange>(*impl_, Method::get, target, std::move(o), on_head,
                                                interrupt);
      },
      std::move(options)));
}

StreamedResponse Session::post_stream(std::string_view url, RequestOptions options) {
  const std::string target(url);
  return StreamedResponse(start_stream(
      [&](RequestOptions o, const std::function<void(const Response&)>* on_head,
          Interrupt* interrupt) -> std::unique_ptr<Stepper> {
        return std::make_unique<Impl::Exchange>(*impl_, Method::post, target, std::move(o), on_head,
                                                interrupt);
      },
      std::move(options)));
}

}  // namespace http
