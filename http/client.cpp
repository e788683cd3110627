#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <tuple>

#include "common/ascii.h"
#include "http/decoder.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProtocols = "http,https";
// libcurl's receive buffer: a few large reads in place of many of its default 16 KiB keep
// the calls per megabyte down.
constexpr long kReceiveBuffer = 128 * 1024;
// The largest piece handed to `on_chunk`.
constexpr std::size_t kPieceSize = CURL_MAX_WRITE_SIZE;
// The longest sleep of a transfer waiting for its socket, when nothing else bounds it.
constexpr int kLongestPoll = 1000;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("http: libcurl could not start");
  });
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The URL's scheme in lower case, or empty when the text does not start with one.
std::string scheme_of(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return {};
  for (char c : url.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
  return common::ascii_lower(url.substr(0, colon));
}

// Checked before libcurl sees the URL: it would otherwise guess a scheme for a bare host
// name, and it speaks many protocols besides these two.
void check_scheme(std::string_view url) {
  std::string scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https") return;
  throw RequestError(ErrorKind::bad_scheme,
                     scheme.empty()
                         ? "URL without a scheme (only http and https are supported)"
                         : "URL scheme \"" + scheme + "\" is not supported (only http and https)");
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string value = common::ascii_lower(text);
    curl_free(text);
    return value;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{*scheme, *host, *port};
}

bool is_token_char(char c) {
  return is_alpha(c) || is_digit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header text goes to the wire as it is, so a line break in it would start a header (or a
// request) of its own.
void check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    bool name_ok = !name.empty();
    for (char c : name) name_ok = name_ok && is_token_char(c);
    if (!name_ok) throw RequestError(ErrorKind::other, "invalid header name \"" + name + "\"");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw RequestError(ErrorKind::other, "invalid value for header \"" + name + "\"");
  }
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList header_list(const Headers& headers, bool has_body) {
  HeaderList list(nullptr, curl_slist_free_all);
  auto append = [&](const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (!longer) throw std::bad_alloc();
    list.release();
    list.reset(longer);
  };
  // "Name;" is libcurl's way to send a header with an empty value.
  for (const auto& [name, value] : headers)
    append(value.empty() ? name + ";" : name + ": " + value);
  // "Name:" keeps libcurl from adding a header of its own: what the caller's set says is
  // what goes out.
  std::vector<std::string> unwanted = {"Accept", "Expect"};
  if (has_body) unwanted.push_back("Content-Type");
  for (const auto& name : unwanted)
    if (!headers.contains(name)) append(name + ":");
  return list;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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
  bool stopped = false;                  // `on_chunk` asked to stop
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
    uploaded = 0;
  }
  void activity() { last_activity = Clock::now(); }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  t.activity();
  try {
    if (line.starts_with("HTTP/")) {  // a new response: an interim one or the next hop's
      const auto status = parse_status_line(line);
      if (!status)
        throw RequestError(ErrorKind::other,
                           "invalid HTTP status line \"" +
                               std::string(trim_header_blanks(line.substr(0, 64))) + "\"");
      t.response.status = *status;
      t.fields.clear();
      t.headers_done = t.redirect_hop = false;
      t.decoder.reset();
      return length;
    }
    if (t.headers_done) return length;  // trailers after a chunked body
    if (trim_header_blanks(line).empty()) {
      t.headers_done = true;
      t.response.headers = {};
      for (auto& [name, value] : t.fields) t.response.headers.add(name, value);
      t.redirect_hop = t.options.allow_redirects && is_redirect(t.response.status) &&
                       t.response.headers.contains("Location");
      if (t.decode && !t.redirect_hop)
        if (auto encoding = t.response.headers.get("Content-Encoding"))
          t.decoder = std::make_unique<BodyDecoder>(*encoding);
      if (t.on_head && !t.redirect_hop && t.response.status >= 200) (*t.on_head)(t.response);
      return length;
    }
    if (line.front() == ' ' || line.front() == '\t') {  // an obsolete folded continuation
      if (!t.fields.empty()) (t.fields.back().value += ' ') += trim_header_blanks(line);
      return length;
    }
    if (auto field = parse_field_line(line)) t.fields.push_back(std::move(*field));
    return length;
  } catch (...) {
    t.error = std::current_exception();
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.activity();
  if (t.redirect_hop) return length;
  if (t.hold_back && t.hold_back()) {
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    std::string decoded;
    std::string_view rest(data, length);
    if (t.decoder && !t.decoder->identity()) {
      t.decoder->feed(rest, decoded);
      rest = decoded;
    }
    if (!t.options.on_chunk) {
      t.response.body.append(rest);
      return length;
    }
    // A decoded piece goes out in pieces no larger than libcurl's own, so that a caller
    // that stops early has not been handed the rest of it.
    for (; !rest.empty(); rest.remove_prefix(std::min(rest.size(), kPieceSize)))
      if (!t.options.on_chunk(t.response, rest.substr(0, kPieceSize))) {
        t.stopped = true;
        return CURL_WRITEFUNC_ERROR;
      }
    // A reader that holds the transfer back is no silence of the server.
    t.activity();
    return length;
  } catch (...) {
    t.error = std::current_exception();
  }
  return CURL_WRITEFUNC_ERROR;
}

int on_connected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.activity();
  return CURL_PREREQFUNC_OK;
}

// libcurl calls this often while data moves and about once a second while it does not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  if (uploaded != t.uploaded) {
    t.uploaded = uploaded;
    t.activity();
  }
  if (!t.connected) return 0;
  std::chrono::duration<double> idle = Clock::now() - t.last_activity;
  if (idle.count() <= *t.options.read_timeout) return 0;
  t.read_timed_out = true;
  return 1;
}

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

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

RequestError error_for(CURLcode code, const Transfer& t) {
  std::string message = t.error_text[0] ? t.error_text.data() : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return {ErrorKind::connect, message};
    case CURLE_OPERATION_TIMEDOUT:
      return {ErrorKind::timeout, message};
    case CURLE_ABORTED_BY_CALLBACK:
      if (t.read_timed_out)
        return {ErrorKind::timeout,
                "Read timed out: no data for " + seconds_text(*t.options.read_timeout) + " s"};
      return {ErrorKind::other, message};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {ErrorKind::bad_scheme, message};
    case CURLE_TOO_MANY_REDIRECTS:
      return {ErrorKind::too_many_redirects, message};
    default:
      return {ErrorKind::other, message};
  }
}

long milliseconds(double seconds, const char* what) {
  if (!(seconds > 0)) throw std::invalid_argument(std::string(what) + " must be positive");
  return static_cast<long>(std::clamp(seconds * 1000 + 0.5, 1.0, 1e12));
}

template <typename T>
void set(CURL* handle, CURLoption option, T value) {
  if (CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK)
    throw RequestError(ErrorKind::other, curl_easy_strerror(code));
}

}  // namespace

// --- Session settings of HTTP mode ---

std::string base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(n >> shift) & 63];
  }
  if (i < in.size()) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string query_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// `url` with the parameters added to its query, before any fragment.
std::string with_params(std::string_view url,
                        const std::vector<std::pair<std::string, std::string>>& params) {
  if (params.empty()) return std::string(url);
  const std::size_t hash = std::min(url.find('#'), url.size());
  std::string out(url.substr(0, hash));
  std::string query;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    query += query_escape(name) + "=" + query_escape(value);
  }
  const std::size_t mark = out.find('?');
  if (mark == std::string::npos)
    out += '?';
  else if (mark + 1 != out.size() && out.back() != '&')
    out += '&';
  return out + query + std::string(url.substr(hash));
}

const Adapter* adapter_for(
    const std::vector<std::pair<std::string, std::shared_ptr<Adapter>>>& list,
    std::string_view url) {
  const Adapter* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [prefix, adapter] : list)
    if (adapter && url.substr(0, prefix.size()) == prefix &&
        (!best || prefix.size() > best_length)) {
      best = adapter.get();
      best_length = prefix.size();
    }
  return best;
}

std::string_view method_name(Method method) {
  return method == Method::get ? "GET" : method == Method::post ? "POST" : "HEAD";
}

void run_hooks(const Hooks& hooks, Response& response) {
  const auto found = hooks.find("response");
  if (found == hooks.end()) return;
  for (const Hook& hook : found->second)
    if (hook) hook(response);
}

struct DomainlessHost;

// The cookie jar: libcurl's cookie engine in a share handle (with the DNS cache and TLS
// sessions), which a session and its shallow copies hold together, and the fields of
// `Cookie` that the engine has no place for.
struct CookieStore {
  CookieStore() {
    global_init();
    share = curl_share_init();
    if (!share) throw std::bad_alloc();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CookieStore::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Connections are not shared: libcurl cannot share them between threads safely. Each
    // handle in a session's `idle` keeps its own instead.
    for (auto data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION,
                      CURL_LOCK_DATA_PSL})
      curl_share_setopt(share, CURLSHOPT_SHARE, data);
  }
  ~CookieStore() { curl_share_cleanup(share); }
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CookieStore*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CookieStore*>(user)->share_locks[data].unlock();
  }

  using Key = std::tuple<std::string, std::string, std::string>;  // domain, path, name
  static Key key_of(const Cookie& c) { return {c.domain, c.path, c.name}; }

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  // Held while the engine's cookies are read or set together with `extras`; taken before
  // any share lock, never after.
  std::mutex extras_mutex;
  std::map<Key, Cookie> extras;  // the cookie as last set through `set_cookie`
  // Cookies without a domain, which the engine cannot hold (its cookie lines need one),
  // until the next request binds them to its host; guarded by `extras_mutex`.
  std::vector<Cookie> domainless;
  // The host they go to, shared with the jars copied from this one while they were unbound:
  // the first request of any of them decides it for all, so that a cookie without a domain
  // never reaches two hosts; guarded by `extras_mutex`, null while there is none.
  std::shared_ptr<DomainlessHost> binding;
};

// The one host that the cookies set without a domain in a jar, and in the copies of it, are
// bound to: none until the first request of one of them.
struct DomainlessHost {
  std::mutex mutex;
  std::optional<std::string> host;  // guarded by `mutex`
};

// The adapters by URL prefix, shared by a session and its shallow copies.
struct AdapterTable {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<Adapter>>> list;

  auto get() {
    std::lock_guard lock(mutex);
    return list;
  }
  void assign(std::vector<std::pair<std::string, std::shared_ptr<Adapter>>> adapters) {
    std::lock_guard lock(mutex);
    list = std::move(adapters);
  }
};

struct Session::Impl {
  explicit Impl(std::shared_ptr<CookieStore> jar = std::make_shared<CookieStore>(),
                std::shared_ptr<AdapterTable> table = std::make_shared<AdapterTable>())
      : jar(std::move(jar)), adapters(std::move(table)) {}

  // An easy handle and the multi handle that runs it, which keeps its live connections.
  struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // A request of it sent a Host header of its own. libcurl then keeps that host as the
    // one it matches cookies against, through a reset, until a request sends another: such
    // a handle goes only to requests that send one.
    bool host_given = false;
    void cleanup() const {
      curl_easy_cleanup(easy);
      curl_multi_cleanup(multi);
    }
  };

  // The handles between requests, with their kept-alive connections: a session's own, or
  // shared by the sessions given the same pool (`share_connections`).
  struct Pool {
    // More idle handles than this are let go rather than kept.
    static constexpr std::size_t kMostIdle = 64;
    std::mutex mutex;
    std::vector<Handle> idle;  // guarded by `mutex`
    ~Pool() {
      for (const Handle& handle : idle) handle.cleanup();
    }
  };

  std::shared_ptr<Pool> current_pool() const {
    std::lock_guard lock(mutex);
    return pool;
  }

  // A handle for one request, returned to the pool afterwards for its live connections.
  class Lease {
   public:
    // For a request, `host_given` says whether it sends a Host header of its own: one
    // without never gets a handle whose last request sent one. Other uses take any handle.
    explicit Lease(Impl& impl, std::optional<bool> host_given = std::nullopt)
        : pool_(impl.current_pool()) {
      {
        std::lock_guard lock(pool_->mutex);
        for (auto it = pool_->idle.rbegin(); it != pool_->idle.rend(); ++it)
          if (host_given.value_or(true) || !it->host_given) {
            handle_ = *it;
            pool_->idle.erase(std::next(it).base());
            break;
          }
      }
      if (host_given) handle_.host_given = *host_given;
      if (!handle_.easy) {
        handle_.easy = curl_easy_init();
        handle_.multi = curl_multi_init();
        if (!handle_.easy || !handle_.multi) {
          handle_.cleanup();
          throw std::bad_alloc();
        }
      }
      curl_easy_setopt(handle_.easy, CURLOPT_SHARE, impl.jar->share);
    }
    ~Lease() {
      // curl_easy_reset drops the list of cookie files without freeing it (libcurl 7.88);
      // clearing it first frees it, and also lets go of the shared jar, which the handle
      // takes again with the share when it is next leased.
      curl_easy_setopt(handle_.easy, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
      // The next lease may be another session's, with a jar of its own.
      curl_easy_setopt(handle_.easy, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
      curl_easy_reset(handle_.easy);
      {
        std::lock_guard lock(pool_->mutex);
        if (pool_->idle.size() < Pool::kMostIdle) {
          pool_->idle.push_back(handle_);
          return;
        }
      }
      handle_.cleanup();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_.easy; }
    CURLM* multi() const { return handle_.multi; }

   private:
    std::shared_ptr<Pool> pool_;
    Handle handle_;
  };

  class Exchange;
  Response request(Method method, std::string_view url, const RequestOptions& options,
                   const std::function<void(const Response&)>* on_head = nullptr,
                   Interrupt* interrupt = nullptr);

  // The engine's cookies as `Cookie`s; `jar->extras_mutex` must be held.
  std::vector<Cookie> engine_cookies();
  // Sets one cookie in the engine; `jar->extras_mutex` must be held.
  void engine_set(const Cookie& cookie);
  // Stores a cookie that has a domain, with its extra fields; `jar->extras_mutex` must be
  // held.
  void store_with_domain(const Cookie& cookie);
  // Binds the cookies set without a domain to the host of `url`, that host alone.
  void bind_domainless(const std::string& url);

  // Never null and never changed after construction, so they are read without a lock.
  const std::shared_ptr<CookieStore> jar;
  const std::shared_ptr<AdapterTable> adapters;
  std::atomic<bool> verify{true};
  mutable std::mutex mutex;                // guards `headers`, `settings` and `pool`
  std::shared_ptr<SharedHeaders> headers;  // null: none
  SessionSettings settings;                // its `adapters` unused: they are in `adapters`
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();
};

// One request, run a step at a time by its caller: the set-up of its handle, then its hops
// (redirects are followed here rather than by libcurl so that each hop gets the proxy of its
// own scheme and its own per-read clock). A blocking request runs it to its end at once; a
// streamed body's reader runs it as it reads, on its own thread.
class Session::Impl::Exchange final : public Stepper {
 public:
  Exchange(Impl& impl, Method method, std::string_view url_text, RequestOptions options,
           const std::function<void(const Response&)>* on_head, Interrupt* interrupt)
      : method_(method), options_(std::move(options)), t_(options_), interrupt_(interrupt) {
    {
      std::lock_guard lock(impl.mutex);
      if (impl.headers) sent_ = impl.headers->get();
      own_ = impl.settings;
    }
    own_.adapters = impl.adapters->get();
    for (const std::string& name : options_.remove_headers) sent_.erase(name);
    sent_.update(options_.headers);
    std::vector<std::pair<std::string, std::string>> params = own_.params;
    params.insert(params.end(), options_.params.begin(), options_.params.end());
    url_ = with_params(url_text, params);
    max_redirects_ = options_.max_redirects.value_or(own_.max_redirects);
    if (max_redirects_ < 0) throw std::invalid_argument("max_redirects must not be negative");
    const std::optional<Auth>& auth = options_.auth ? options_.auth : own_.auth;
    if (auth && !sent_.contains("Authorization"))
      sent_.set("Authorization", "Basic " + base64(auth->user + ":" + auth->password));
    check_headers(sent_);
    if (const Adapter* adapter = adapter_for(own_.adapters, url_)) {
      RequestOptions given = options_;
      given.headers = sent_;
      Response r = const_cast<Adapter*>(adapter)->send(method_name(method_), url_, given);
      run_hooks(own_.hooks, r);
      answered_ = std::move(r);
      return;
    }
    check_scheme(url_);
    impl.bind_domainless(url_);
    proxies_ = options_.proxies;
    if (proxies_.http.empty()) proxies_.http = own_.proxies.http;
    if (proxies_.https.empty()) proxies_.https = own_.proxies.https;
    proxies_from_environment_ = options_.proxies_from_environment || own_.trust_env;

    t_.on_head = on_head;
    lease_.emplace(impl, sent_.contains("Host"));
    CURL* h = lease_->get();
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_COOKIEFILE, "");  // the cookie engine, on the session's shared jar
    set(h, CURLOPT_ERRORBUFFER, t_.error_text.data());
    set(h, CURLOPT_PROTOCOLS_STR, kProtocols);
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    const long verify_peer = impl.verify ? 1L : 0L;
    set(h, CURLOPT_SSL_VERIFYPEER, verify_peer);
    set(h, CURLOPT_SSL_VERIFYHOST, verify_peer * 2);
    set(h, CURLOPT_PROXY_SSL_VERIFYPEER, verify_peer);
    set(h, CURLOPT_PROXY_SSL_VERIFYHOST, verify_peer * 2);
    set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(h, CURLOPT_CAINFO, own_.ca_bundle.empty() ? nullptr : own_.ca_bundle.c_str());
    set(h, CURLOPT_SSLCERT, own_.cert.empty() ? nullptr : own_.cert.c_str());
    set(h, CURLOPT_SSLKEY, own_.cert_key.empty() ? nullptr : own_.cert_key.c_str());
    if (options_.connect_timeout)
      set(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(*options_.connect_timeout, "connect_timeout"));
    set(h, CURLOPT_HEADERFUNCTION, &on_header);
    set(h, CURLOPT_HEADERDATA, &t_);
    set(h, CURLOPT_WRITEFUNCTION, &on_body);
    set(h, CURLOPT_WRITEDATA, &t_);
    set(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    if (options_.read_timeout) {
      if (!(*options_.read_timeout > 0))
        throw std::invalid_argument("read_timeout must be positive");
      set(h, CURLOPT_NOPROGRESS, 0L);
      set(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
      set(h, CURLOPT_XFERINFODATA, &t_);
      set(h, CURLOPT_PREREQFUNCTION, &on_connected);
      set(h, CURLOPT_PREREQDATA, &t_);
    }
    // The caller's Accept-Encoding goes out as it is; the body is decoded here, not by
    // libcurl, whose decoders take a compressed stream cut short for a whole body.
    t_.decode = sent_.contains("Accept-Encoding");
    set(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Transfer& transfer() override { return t_; }

  // Lets a transfer held back by its reader go on; what libcurl kept comes at once.
  void resume() override {
    t_.activity();  // the time the reader held it back is no silence of the server
    if (!t_.paused || !lease_) return;
    t_.paused = false;
    if (CURLcode code = curl_easy_pause(lease_->get(), CURLPAUSE_CONT); code != CURLE_OK)
      throw RequestError(ErrorKind::other, curl_easy_strerror(code));
  }

  // Runs the request until its final response is complete and returns it, or, with
  // `enough`, until that says (after a step) that the caller has what it waits for: none.
  std::optional<Response> advance(const std::function<bool()>* enough) override {
    if (answered_) {
      std::optional<Response> r = std::move(answered_);
      answered_.reset();
      return r;
    }
    CURL* h = lease_->get();
    for (;;) {
      if (!hop_) start_hop(h);
      if (!hop_->run(enough)) return std::nullopt;
      const CURLcode code = hop_->result();
      hop_.reset();
      if (t_.error) std::rethrow_exception(t_.error);
      if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t_.stopped)) throw error_for(code, t_);
      if (t_.decoder && !t_.stopped && !t_.redirect_hop) t_.decoder->finish();
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      t_.response.status = static_cast<int>(status);
      if (!t_.redirect_hop) {
        run_hooks(own_.hooks, t_.response);
        return std::move(t_.response);
      }

      char* target = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
      if (!target) {
        check_scheme(t_.response.headers.get("Location").value_or(""));
        throw RequestError(ErrorKind::other, "redirect to an invalid location");
      }
      std::string next = target;
      check_scheme(next);
      if (redirects_ == max_redirects_)
        throw RequestError(ErrorKind::too_many_redirects,
                           "Exceeded " + std::to_string(max_redirects_) + " redirects");
      // A browser turns these into a GET without a body; 307 and 308 repeat the request.
      if ((status == 303 && method_ != Method::head) ||
          ((status == 301 || status == 302) && method_ == Method::post)) {
        if (method_ == Method::post) sent_.erase("Content-Type");
        method_ = Method::get;
      }
      // Credentials and a forced Host belong to the origin they were given for.
      if (origin_of(next) != origin_of(url_))
        for (const char* name : {"Authorization", "Cookie", "Host"}) sent_.erase(name);
      url_ = std::move(next);
      ++redirects_;
    }
  }

 private:
  void start_hop(CURL* h) {
    switch (method_) {
      case Method::get:
        set(h, CURLOPT_HTTPGET, 1L);
        break;
      case Method::head:
        set(h, CURLOPT_NOBODY, 1L);
        break;
      case Method::post:
        set(h, CURLOPT_POST, 1L);
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options_.body.size()));
        set(h, CURLOPT_POSTFIELDS, options_.body.data());
        break;
    }
    HeaderList next_list = header_list(sent_, method_ == Method::post);
    set(h, CURLOPT_HTTPHEADER, next_list.get());
    list_ = std::move(next_list);

    const std::string& proxy = scheme_of(url_) == "https" ? proxies_.https : proxies_.http;
    if (!proxy.empty()) {
      set(h, CURLOPT_PROXY, proxy.c_str());
      set(h, CURLOPT_NOPROXY, "");
    } else if (proxies_from_environment_) {
      set(h, CURLOPT_PROXY, static_cast<const char*>(nullptr));
      set(h, CURLOPT_NOPROXY, static_cast<const char*>(nullptr));
    } else {
      set(h, CURLOPT_PROXY, "");  // also keeps libcurl from reading the environment
    }

    set(h, CURLOPT_URL, url_.c_str());
    t_.start_hop(url_);
    t_.error_text[0] = '\0';
    hop_.emplace(h, lease_->multi(), t_, interrupt_);
  }

  Method method_;
  const RequestOptions options_;
  Transfer t_;  // refers to options_
  Interrupt* const interrupt_;
  Headers sent_;
  SessionSettings own_;
  std::string url_;
  int max_redirects_ = 0;
  int redirects_ = 0;
  Proxies proxies_;
  bool proxies_from_environment_ = false;
  std::optional<Response> answered_;  // by a mounted adapter, in place of the network
  std::optional<Lease> lease_;
  HeaderList list_{nullptr, curl_slist_free_all};  // the current hop's, while it runs
  std::optional<Hop> hop_;                         // the current hop, while it runs
};

Response Session::Impl::request(Method method, std::string_view url_text,
                                const RequestOptions& options,
                                const std::function<void(const Response&)>* on_head,
                                Interrupt* interrupt) {
  Exchange exchange(*this, method, url_text, options, on_head, interrupt);
  return *exchange.advance(nullptr);
}

Headers Session::default_headers() {
  return {{"User-Agent", "reelharbor-http/0.1"},
          {"Accept-Encoding", "gzip, deflate"},
          {"Accept", "*/*"},
          {"Connection", "keep-alive"}};
}

Session::Session(Headers headers) : impl_(std::make_unique<Impl>()) {
  impl_->headers = std::make_shared<SharedHeaders>(std::move(headers));
}

Session::~Session() = default;

void Session::close() {
  std::vector<Impl::Handle> handles;
  {
    const auto pool = impl_->current_pool();
    std::lock_guard lock(pool->mutex);
    handles.swap(pool->idle);
  }
  for (const Impl::Handle& handle : handles) handle.cleanup();
}

void Session::share_connections(const Session& other) {
  if (&other == this) return;
  auto pool = other.impl_->current_pool();
  std::lock_guard lock(impl_->mutex);
  impl_->pool = std::move(pool);
}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Headers Session::headers() const {
  std::shared_ptr<SharedHeaders> map = header_map();
  return map ? map->get() : Headers();
}

void Session::set_headers(Headers headers) {
  set_header_map(std::make_shared<SharedHeaders>(std::move(headers)));
}

std::shared_ptr<SharedHeaders> Session::header_map() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->headers;
}

void Session::set_header_map(std::shared_ptr<SharedHeaders> headers) {
  std::lock_guard lock(impl_->mutex);
  impl_->headers = std::move(headers);
}

bool Session::verify() const { return impl_->verify; }
void Session::set_verify(bool verify) { impl_->verify = verify; }

namespace {

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == line.npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

// libcurl exchanges cookies as lines of the Netscape cookie file.
std::vector<Cookie> Session::Impl::engine_cookies() {
  Lease lease(*this);
  curl_slist* lines = nullptr;
  if (curl_easy_getinfo(lease.get(), CURLINFO_COOKIELIST, &lines) != CURLE_OK) return {};
  std::vector<Cookie> cookies;
  for (curl_slist* line = lines; line; line = line->next) {
    auto fields = split_tabs(line->data);
    if (fields.size() != 7) continue;
    Cookie cookie;
    std::string_view domain = fields[0];
    constexpr std::string_view http_only = "#HttpOnly_";
    cookie.http_only = domain.starts_with(http_only);
    if (cookie.http_only) domain.remove_prefix(http_only.size());
    cookie.domain = domain;
    cookie.path = fields[2];
    cookie.secure = fields[3] == "TRUE";
    cookie.expires = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
    cookie.name = fields[5];
    cookie.value = fields[6];
    cookies.push_back(std::move(cookie));
  }
  curl_slist_free_all(lines);
  return cookies;
}

void Session::Impl::engine_set(const Cookie& cookie) {
  std::string line = (cookie.http_only ? "#HttpOnly_" : "") + cookie.domain + "\t" +
                     (cookie.domain.starts_with('.') ? "TRUE" : "FALSE") + "\t" + cookie.path +
                     "\t" + (cookie.secure ? "TRUE" : "FALSE") + "\t" +
                     std::to_string(cookie.expires) + "\t" + cookie.name + "\t" + cookie.value;
  Lease lease(*this);
  set(lease.get(), CURLOPT_COOKIELIST, line.c_str());
}

std::vector<Cookie> Session::cookies() const {
  CookieStore& jar = *impl_->jar;
  std::lock_guard lock(jar.extras_mutex);
  std::vector<Cookie> cookies = impl_->engine_cookies();
  // The extra fields go back onto the cookie they were set with; those of a cookie gone
  // from the engine, or set anew with another value, are dropped.
  std::map<CookieStore::Key, Cookie> kept;
  for (Cookie& cookie : cookies) {
    auto found = jar.extras.find(CookieStore::key_of(cookie));
    if (found == jar.extras.end() || found->second.value != cookie.value) continue;
    const Cookie& given = found->second;
    cookie.version = given.version;
    cookie.port = given.port;
    cookie.comment = given.comment;
    cookie.comment_url = given.comment_url;
    cookie.discard = given.discard;
    cookie.rest = given.rest;
    kept.insert(jar.extras.extract(found));
  }
  jar.extras = std::move(kept);
  cookies.insert(cookies.end(), jar.domainless.begin(), jar.domainless.end());
  return cookies;
}

void Session::set_cookie(const Cookie& cookie) {
  for (const std::string* text : {&cookie.name, &cookie.value, &cookie.domain, &cookie.path})
    if (text->find_first_of(std::string_view("\t\r\n\0", 4)) != std::string::npos)
      throw std::invalid_argument("cookie text holds a tab, line break or NUL");
  if (cookie.name.empty()) throw std::invalid_argument("cookie without a name");
  Cookie stored = cookie;
  for (const auto& [name, value] : cookie.rest)
    if (common::ascii_iequals(name, "httponly")) stored.http_only = true;
  CookieStore& jar = *impl_->jar;
  std::lock_guard lock(jar.extras_mutex);
  if (stored.domain.empty()) {
    if (const std::shared_ptr<DomainlessHost> binding = jar.binding) {
      std::lock_guard bound(binding->mutex);
      // Bound already by a copy's request: those set before go there, this one is new.
      if (binding->host) {
        for (Cookie& waiting : jar.domainless) {
          waiting.domain = *binding->host;
          impl_->store_with_domain(waiting);
        }
        jar.domainless.clear();
        jar.binding = nullptr;
      }
    }
    if (!jar.binding) jar.binding = std::make_shared<DomainlessHost>();
    auto same = std::find_if(jar.domainless.begin(), jar.domainless.end(), [&](const Cookie& c) {
      return c.path == stored.path && c.name == stored.name;
    });
    if (same != jar.domainless.end())
      *same = std::move(stored);
    else
      jar.domainless.push_back(std::move(stored));
    return;
  }
  impl_->store_with_domain(stored);
}

void Session::Impl::store_with_domain(const Cookie& cookie) {
  engine_set(cookie);
  const bool plain = cookie.version == 0 && !cookie.port && !cookie.comment &&
                     !cookie.comment_url && !cookie.discard && cookie.rest.empty();
  if (plain)
    jar->extras.erase(CookieStore::key_of(cookie));
  else
    jar->extras[CookieStore::key_of(cookie)] = cookie;
}

// A cookie set without a domain (from the option set, the ini, or a page that had no address
// yet) is meant for the site the session speaks to: it belongs to the host of the next
// request, and from then on is sent there like any cookie of that host.
void Session::Impl::bind_domainless(const std::string& url) {
  std::lock_guard lock(jar->extras_mutex);
  if (jar->domainless.empty()) return;
  const std::optional<Origin> origin = origin_of(url);
  if (!origin || origin->host.empty()) return;
  std::string host = origin->host;
  if (jar->binding) {
    std::lock_guard bound(jar->binding->mutex);
    if (!jar->binding->host) jar->binding->host = host;
    host = *jar->binding->host;
  }
  for (Cookie& cookie : jar->domainless) {
    cookie.domain = host;
    store_with_domain(cookie);
  }
  jar->domainless.clear();
}

void Session::clear_cookies() {
  CookieStore& jar = *impl_->jar;
  std::lock_guard lock(jar.extras_mutex);
  Impl::Lease lease(*impl_);
  set(lease.get(), CURLOPT_COOKIELIST, "ALL");
  jar.extras.clear();
  jar.domainless.clear();
}

Response Session::get(std::string_view url, const RequestOptions& options) {
  return impl_->request(Method::get, url, options);
}

Response Session::post(std::string_view url, const RequestOptions& options) {
  return impl_->request(Method::post, url, options);
}

Response Session::head(std::string_view url, const RequestOptions& options) {
  return impl_->request(Method::head, url, options);
}

// --- Streamed bodies and copies ---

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

Session Session::copy() const {
  Session out(headers());
  out.set_verify(verify());
  out.set_settings(settings());
  for (const Cookie& cookie : cookies()) out.set_cookie(cookie);
  // The copy's unbound cookies go where the source's go, wherever the first request of
  // either is sent.
  {
    std::scoped_lock locks(impl_->jar->extras_mutex, out.impl_->jar->extras_mutex);
    if (!out.impl_->jar->domainless.empty()) out.impl_->jar->binding = impl_->jar->binding;
  }
  return out;
}

Session Session::shallow_copy() const {
  Session out;
  out.impl_ = std::make_unique<Impl>(impl_->jar, impl_->adapters);
  std::lock_guard lock(impl_->mutex);
  out.impl_->headers = impl_->headers;
  out.impl_->settings = impl_->settings;
  out.impl_->verify = impl_->verify.load();
  return out;
}

}  // namespace http

namespace http {

// --- Session settings of HTTP mode ---

SessionSettings Session::settings() const {
  SessionSettings out;
  {
    std::lock_guard lock(impl_->mutex);
    out = impl_->settings;
  }
  out.adapters = impl_->adapters->get();
  return out;
}

void Session::set_settings(SessionSettings settings) {
  impl_->adapters->assign(std::move(settings.adapters));
  settings.adapters.clear();
  std::lock_guard lock(impl_->mutex);
  impl_->settings = std::move(settings);
}

void Session::change_settings(const std::function<void(SessionSettings&)>& change) {
  // The adapter table has a lock of its own; it is taken inside the settings' lock here
  // and nowhere else, so the two never wait on each other.
  std::lock_guard lock(impl_->mutex);
  AdapterTable& table = *impl_->adapters;
  std::lock_guard table_lock(table.mutex);
  SessionSettings next = impl_->settings;
  next.adapters = table.list;
  change(next);
  table.list = std::move(next.adapters);
  next.adapters.clear();
  impl_->settings = std::move(next);
}

void Session::mount(std::string prefix, std::shared_ptr<Adapter> adapter) {
  AdapterTable& table = *impl_->adapters;
  std::lock_guard lock(table.mutex);
  for (auto& [known, held] : table.list)
    if (known == prefix) {
      held = std::move(adapter);
      return;
    }
  table.list.emplace_back(std::move(prefix), std::move(adapter));
}

void Session::remove_cookies(std::string_view name) {
  CookieStore& jar = *impl_->jar;
  std::lock_guard lock(jar.extras_mutex);
  std::vector<Cookie> kept = impl_->engine_cookies();
  std::erase_if(kept, [&](const Cookie& c) { return c.name == name; });
  {
    Impl::Lease lease(*impl_);
    set(lease.get(), CURLOPT_COOKIELIST, "ALL");
  }
  for (const Cookie& c : kept) impl_->engine_set(c);
  std::erase_if(jar.extras, [&](const auto& entry) { return std::get<2>(entry.first) == name; });
  std::erase_if(jar.domainless, [&](const Cookie& c) { return c.name == name; });
}

}  // namespace http
