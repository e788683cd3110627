/*
 * Turns a request's settings into the text and lists libcurl is given, and runs a blocking request
 * to its end. An exchange first builds its URL with `with_params` and checks its headers; then
 * `adapter_for` may pick an adapter to answer, and otherwise the scheme is checked before a handle
 * is leased. Each redirect target passes `check_scheme` again, and `origin_of` decides whether
 * credentials go along. The helpers keep no state between calls.
 */
#include "http/request.h"

#include <algorithm>
#include <new>

#include "common/ascii.h"

namespace http {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string scheme_of(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return {};
  // A character no scheme can hold means the colon belongs to something else, as in "a/b:c". A
  // bare "localhost:80" still yields "localhost", which `check_scheme` then refuses as
  // unsupported.
  for (char c : url.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
  return common::ascii_lower(url.substr(0, colon));
}

void check_scheme(std::string_view url) {
  std::string scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https") return;
  throw RequestError(ErrorKind::bad_scheme,
                     scheme.empty()
                         ? "URL without a scheme (only http and https are supported)"
                         : "URL scheme \"" + scheme + "\" is not supported (only http and https)");
}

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

void check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    bool name_ok = !name.empty();
    for (char c : name) name_ok = name_ok && is_token_char(c);
    if (!name_ok) throw RequestError(ErrorKind::other, "invalid header name \"" + name + "\"");
    // The length is given because the set contains a NUL, where a plain literal would end.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw RequestError(ErrorKind::other, "invalid value for header \"" + name + "\"");
  }
}

HeaderList header_list(const Headers& headers, bool has_body) {
  HeaderList list(nullptr, curl_slist_free_all);
  auto append = [&](const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (!longer) throw std::bad_alloc();
    // A non-empty list keeps its head when it grows, so `longer` may be the pointer already owned;
    // resetting without the release would free the nodes just extended. On failure the old list is
    // still owned and gets freed.
    list.release();
    list.reset(longer);
  };
  // "Name;" is libcurl's way to send a header with an empty value.
  for (const auto& [name, value] : headers)
    append(value.empty() ? name + ";" : name + ": " + value);
  // "Name:" keeps libcurl from adding a header of its own: what the caller's set says is
  // what goes out.
  std::vector<std::string> unwanted = {"Accept", "Expect"};
  // libcurl gives a POST a form content type of its own unless told otherwise.
  if (has_body) unwanted.push_back("Content-Type");
  for (const auto& name : unwanted)
    if (!headers.contains(name)) append(name + ":");
  return list;
}

long milliseconds(double seconds, const char* what) {
  // Written as a negation so that NaN is refused too.
  if (!(seconds > 0)) throw std::invalid_argument(std::string(what) + " must be positive");
  // Rounds to the nearest millisecond but not below 1: 0.0002 s would otherwise become 0, which
  // libcurl takes as "use the default timeout".
  return static_cast<long>(std::clamp(seconds * 1000 + 0.5, 1.0, 1e12));
}

std::string base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter where `char` is signed: a byte above 127 would otherwise spread its sign
    // bits over the other two.
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(n >> shift) & 63];
  }
  // One byte left over gives two digits and "==", two give three digits and "=": "M" becomes
  // "TQ==".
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
  // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9", and a blank becomes "%20" rather than
  // "+".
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

// The longest matching prefix wins, and the earlier entry on a tie. Prefixes are compared as plain
// text, letter case included. The result is borrowed from `list`, which must keep the adapter
// alive while it is used.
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
  // Hooks run in list order on the same response, so a later one sees what an earlier one changed.
  for (const Hook& hook : found->second)
    if (hook) hook(response);
}

Response Session::Impl::request(Method method, std::string_view url_text,
                                const RequestOptions& options,
                                const std::function<void(const Response&)>* on_head,
                                Interrupt* interrupt) {
  Exchange exchange(*this, method, url_text, options, on_head, interrupt);
  // Without an `enough` condition, `advance` comes back only with a response or by throwing, so
  // there is a value to dereference. The lease ends with `exchange` either way.
  return *exchange.advance(nullptr);
}

}  // namespace http
