// The transfer loop: what one hop of a request knows while libcurl runs it, the callbacks
// that fill it, and the loop that runs the hop on its own multi handle.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/client.h"
#include "http/decoder.h"

namespace http {

using Clock = std::chrono::steady_clock;

// The largest piece handed to `on_chunk`.
constexpr std::size_t kPieceSize = CURL_MAX_WRITE_SIZE;
// The longest sleep of a transfer waiting for its socket, when nothing else bounds it.
constexpr int kLongestPoll = 1000;

enum class Method { get, post, head };

// What one request knows while libcurl runs it; the callbacks below write it.
struct Transfer {
  explicit Transfer(const RequestOptions& options) : options(options) {}

  const RequestOptions& options;
  // Told of the final response's status and headers once they are in (streamed bodies).
  const std::function<void(const Response&)>* on_head = nullptr;
  bool decode = false;  // content encodings are removed (an Accept-Encoding was sent)
  std::array<char, CURL_ERROR_SIZE> error_text{};
  Response response;                   // the current hop's status, URL and headers, and the body
  std::vector<Headers::Entry> fields;  // header lines until the blank line ends them
  bool headers_done = false;
  bool redirect_hop = false;  // the response is a redirect we follow: its body is dropped
  std::unique_ptr<BodyDecoder> decoder;  // for the body of the current response
  // Bytes of the piece libcurl hands over next that the decoder already took: a piece held
  // back part-way is handed over again from its start.
  std::size_t decoded_of_piece = 0;
  bool stopped = false;  // `on_chunk` asked to stop
  // Asked before each piece of the body: true holds the transfer back (libcurl keeps the
  // piece) until its reader resumes it; `paused` then shows.
  std::function<bool()> hold_back;
  bool paused = false;
  std::exception_ptr error;  // thrown by `on_chunk`, rethrown once libcurl returns
  // The per-read limit counts from the moment the connection is made.
  bool connected = false;
  Clock::time_point last_activity;
  curl_off_t uploaded = 0;
  bool read_timed_out = false;

  void start_hop(const std::string& url) {
    response.url = url;
    response.status = 0;
    response.headers = {};
    response.body.clear();
    fields.clear();
    headers_done = redirect_hop = connected = false;
    decoder.reset();
    decoded_of_piece = 0;
    uploaded = 0;
  }
  void activity() { last_activity = Clock::now(); }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user);
int on_connected(void* user, char*, char*, int, int);
// libcurl calls this often while data moves and about once a second while it does not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);

// Lets another thread end a running transfer at once, also while it waits for data.
struct Interrupt {
  std::mutex mutex;
  CURLM* multi = nullptr;  // of the transfer running now; guarded by `mutex`
  bool fired = false;      // guarded by `mutex`

  void fire() {
    std::lock_guard lock(mutex);
    fired = true;
    if (multi) curl_multi_wakeup(multi);
  }
  bool has_fired() {
    std::lock_guard lock(mutex);
    return fired;
  }
};

// One hop of a request: the easy handle on its own multi handle, run by its caller until the
// transfer ends. The loop sleeps on the socket no longer than the per-read limit has left, so
// a silence is told the moment it passes that limit, and an `interrupt` wakes it at once;
// both end the transfer (`t.read_timed_out`, `t.stopped`).
class Hop {
 public:
  Hop(CURL* h, CURLM* m, Transfer& t, Interrupt* interrupt) : h_(h), m_(m), t_(t) {
    if (CURLMcode code = curl_multi_add_handle(m, h); code != CURLM_OK)
      throw RequestError(ErrorKind::other, curl_multi_strerror(code));
    if (!interrupt) return;
    std::lock_guard lock(interrupt->mutex);
    if (interrupt->fired) {
      end(CURLE_WRITE_ERROR);
      t.stopped = true;
      return;
    }
    interrupt->multi = m;
    interrupt_ = interrupt;
  }
  ~Hop() {
    if (interrupt_) {
      std::lock_guard lock(interrupt_->mutex);
      interrupt_->multi = nullptr;
    }
    curl_multi_remove_handle(m_, h_);
  }
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  // Runs the transfer until it ends (true), or until `enough`, asked after each step, says
  // that its reader has what it waits for (false).
  bool run(const std::function<bool()>* enough) {
    while (!ended_) {
      int running = 0;
      if (CURLMcode code = curl_multi_perform(m_, &running); code != CURLM_OK)
        throw RequestError(ErrorKind::other, curl_multi_strerror(code));
      if (running == 0) {
        CURLcode result = CURLE_OK;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_, &left))
          if (message->msg == CURLMSG_DONE && message->easy_handle == h_)
            result = message->data.result;
        end(result);
        break;
      }
      if (enough && (*enough)()) return false;
      int wait = kLongestPoll;
      if (t_.options.read_timeout && t_.connected) {
        const std::chrono::duration<double, std::milli> left =
            t_.last_activity + std::chrono::duration<double>(*t_.options.read_timeout) -
            Clock::now();
        if (left.count() <= 0) {
          t_.read_timed_out = true;
          end(CURLE_ABORTED_BY_CALLBACK);
          break;
        }
        wait = static_cast<int>(std::min<double>(wait, std::ceil(left.count())));
      }
      if (CURLMcode code = curl_multi_poll(m_, nullptr, 0, wait, nullptr); code != CURLM_OK)
        throw RequestError(ErrorKind::other, curl_multi_strerror(code));
      if (interrupt_ && interrupt_->has_fired()) {
        t_.stopped = true;
        end(CURLE_WRITE_ERROR);
      }
    }
    return true;
  }
  CURLcode result() const { return result_; }

 private:
  void end(CURLcode result) {
    ended_ = true;
    result_ = result;
  }

  CURL* const h_;
  CURLM* const m_;
  Transfer& t_;
  Interrupt* interrupt_ = nullptr;
  bool ended_ = false;
  CURLcode result_ = CURLE_OK;
};

// A request run a step at a time (`Session::Impl::Exchange`), as a streamed body's reader
// runs it.
class Stepper {
 public:
  virtual ~Stepper() = default;
  virtual Transfer& transfer() = 0;
  // Lets a transfer held back by its reader go on.
  virtual void resume() = 0;
  // The final response once the request has ended; none once `enough` says so first.
  virtual std::optional<Response> advance(const std::function<bool()>* enough) = 0;
};

RequestError error_for(CURLcode code, const Transfer& t);

template <typename T>
void set(CURL* handle, CURLoption option, T value) {
  if (CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK)
    throw RequestError(ErrorKind::other, curl_easy_strerror(code));
}

}  // namespace http
