// One request: its headers, URL and settings made from the session's and its own, and its
// hops run one after another on one pooled handle.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "http/handle_pool.h"
#include "http/session_impl.h"
#include "http/transfer.h"

namespace http {

constexpr const char* kProtocols = "http,https";
// libcurl's receive buffer: a few large reads in place of many of its default 16 KiB keep
// the calls per megabyte down.
constexpr long kReceiveBuffer = 128 * 1024;

bool is_alpha(char c);
bool is_digit(char c);

// The URL's scheme in lower case, or empty when the text does not start with one.
std::string scheme_of(std::string_view url);
// Checked before libcurl sees the URL: it would otherwise guess a scheme for a bare host
// name, and it speaks many protocols besides these two.
void check_scheme(std::string_view url);

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url);

// Header text goes to the wire as it is, so a line break in it would start a header (or a
// request) of its own.
void check_headers(const Headers& headers);

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList header_list(const Headers& headers, bool has_body);

long milliseconds(double seconds, const char* what);

std::string base64(std::string_view in);
std::string query_escape(std::string_view text);
// `url` with the parameters added to its query, before any fragment.
std::string with_params(std::string_view url,
                        const std::vector<std::pair<std::string, std::string>>& params);
const Adapter* adapter_for(
    const std::vector<std::pair<std::string, std::shared_ptr<Adapter>>>& list,
    std::string_view url);
std::string_view method_name(Method method);
void run_hooks(const Hooks& hooks, Response& response);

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
      common::MutexLock lock(impl.mutex);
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
    pool_ = impl.current_pool();
    jar_ = impl.jar;
    verify_ = impl.verify;
    // The caller's Accept-Encoding goes out as it is.
    t_.decode = sent_.contains("Accept-Encoding");
    take_handle();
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
      if (code == CURLE_OK) lease_->end_transfer();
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
      if (origin_of(next) != origin_of(url_)) {
        for (const char* name : {"Authorization", "Cookie", "Host"}) sent_.erase(name);
        // libcurl matches cookies against the host a Host header named, on the handle that
        // sent it, until another one is sent: the hops that follow go on a handle that never
        // sent one, so that they carry the cookies of their own URL alone and store the ones
        // they are given under it.
        if (host_given_) {
          take_handle();
          h = lease_->get();
        }
      }
      url_ = std::move(next);
      ++redirects_;
    }
  }

 private:
  // Leases a handle for the hops to come and sets on it what stays the same over them.
  void take_handle() {
    lease_.reset();
    host_given_ = sent_.contains("Host");
    lease_.emplace(pool_, jar_->share, host_given_);
    CURL* h = lease_->get();
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_COOKIEFILE, "");  // the cookie engine, on the session's shared jar
    set(h, CURLOPT_ERRORBUFFER, t_.error_text.data());
    set(h, CURLOPT_PROTOCOLS_STR, kProtocols);
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    const long verify_peer = verify_ ? 1L : 0L;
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
    // The body is decoded here, not by libcurl, whose decoders take a compressed stream cut
    // short for a whole body.
    set(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }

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
    lease_->begin_transfer();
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
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<CookieStore> jar_;
  bool verify_ = true;
  bool host_given_ = false;  // the lease's handle was taken for hops that send a Host header
  std::optional<Lease> lease_;
  HeaderList list_{nullptr, curl_slist_free_all};  // the current hop's, while it runs
  std::optional<Hop> hop_;                         // the current hop, while it runs
};

}  // namespace http
