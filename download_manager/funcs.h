// The download manager's helpers: file-exists modes, block sizes, request header maps, the
// streamed response a mission reads, its text encoding, and the choice and creation of the
// target file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "http/client.h"

namespace download_manager {

// Every accepted file-exists mode, in table order, with the full mode it stands for.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> FILE_EXISTS_MODE{{
    {"rename", "rename"},
    {"overwrite", "overwrite"},
    {"skip", "skip"},
    {"add", "add"},
    {"r", "rename"},
    {"o", "overwrite"},
    {"s", "skip"},
    {"a", "add"},
}};

// The full mode for a key of FILE_EXISTS_MODE (matched exactly); std::invalid_argument
// naming every key and the value for any other text.
std::string get_file_exists_mode(std::string_view mode);

// A block size as a caller gives it: a whole number of bytes, or a number with one unit
// letter B, K, M or G ("50M").
using BlockSize = std::variant<std::int64_t, std::string>;
// The byte count; common::TypeError for a number below 1, std::invalid_argument for a
// text whose number is no whole number, is not above 0 or has no known unit.
std::int64_t block_size_bytes(const BlockSize& size);

// Request headers whose values may be none, a truth value, a number or a text, as callers
// give them. Names compare without regard to ASCII case, entries keep their order, and an
// entry keeps the spelling with which it was last set.
class HeaderMap {
 public:
  struct Entry {
    std::string name;
    Json value;
  };
  HeaderMap() = default;
  HeaderMap(std::initializer_list<std::pair<std::string, Json>> entries);

  void set(std::string_view name, Json value);
  bool contains(std::string_view name) const;
  const Json* get(std::string_view name) const;
  void erase(std::string_view name);
  // Sets every entry of `other` here, in its order.
  void update(const HeaderMap& other);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // The headers that go out: none values are left out, others sent as their text form.
  http::Headers to_http() const;
  static HeaderMap from_http(const http::Headers& headers);
  // A JSON object of the entries (for the log row).
  Json to_json() const;

 private:
  std::vector<Entry> entries_;
};

// Drops the pseudo headers ":method", ":scheme", ":authority" and ":path" and turns every
// value but none, false and true (and the numbers 0 and 1, which equal them) into its
// text form. Returns `headers`.
HeaderMap& format_headers(HeaderMap& headers);

// A response of the manager's requests: its body streamed, and the text encoding chosen
// for it (`set_charset`).
class Response {
 public:
  explicit Response(http::StreamedResponse stream);

  int status() const { return stream_.status(); }
  // Its truth value: the status is not in 400 to 599.
  bool ok() const { return stream_.ok(); }
  const std::string& url() const { return stream_.url(); }
  const http::Headers& headers() const { return stream_.headers(); }

  // The next `size` bytes of the body (fewer only at its end); what `peek` looked at
  // comes first.
  std::string read(std::size_t size);
  // Up to `limit` bytes from the start of the body, kept to be read again.
  const std::string& peek(std::size_t limit);
  void close() { stream_.close(); }
  // Ends the transfer from any thread; a `read` waiting meanwhile returns (see
  // http::StreamedResponse::interrupt).
  void interrupt() { stream_.interrupt(); }

  // The text encoding; at first the one the headers imply (`client_encoding`).
  std::optional<std::string> encoding;

 private:
  http::StreamedResponse stream_;
  std::string peeked_;
  std::size_t peeked_read_ = 0;
};

// The encoding a response's headers imply: the charset parameter of its Content-Type,
// else ISO-8859-1 for text types and utf-8 for JSON, else none.
std::optional<std::string> client_encoding(const http::Headers& headers);

// The encoding a response is to be read with: `forced` when given; else the charset of
// the Content-Type (everything after "charset", its "=", ":" and blanks up to the end of
// the lower-cased value, a ";" added); else for text/html the charset of the first meta
// tag in the start of the body that `body_start` gives, or the encoding detected from it;
// else `current`. std::invalid_argument for a meta charset that is no UTF-8.
std::optional<std::string> choose_charset(const std::optional<std::string>& forced,
                                          const http::Headers& headers,
                                          const std::function<std::string()>& body_start,
                                          const std::optional<std::string>& current);
// Sets `response.encoding` by `choose_charset`, reading at most 64 KiB of the body for the
// meta tag, and returns the response.
Response& set_charset(Response& response, const std::optional<std::string>& encoding);

// `text` with every run of %XX escapes decoded as bytes of `charset` (UTF-8 when empty);
// undecodable bytes become U+FFFD. std::invalid_argument for a charset no decoder knows,
// when there is something to decode. Charset names are matched as codec names are: letter
// case aside, runs of other characters than letters, digits and "." count as one separator
// and such runs at the ends as nothing ("UTF-8;" names UTF-8).
std::string percent_decode(std::string_view text, std::string_view charset);

// `url` with every character outside letters, digits and -_.~!*'"();:@&=+$,/\?#[]% escaped
// as %XX per UTF-8 byte; escapes already present stay as they are.
std::string quote_url(std::string_view url);

// The save folder as missions write into it: the characters *:|<>?" removed from its text
// after the root, blanks stripped at the ends, "." parts dropped; "." when nothing is left.
std::string clean_folder(std::string_view save_path);

// The file name a server gives: from Content-Disposition (filename*= with its charset, then
// filename=, with the blanks of the header removed), else the last part of `final_url` up
// to its "?", percent-decoded with the charset (`encoding`, else `response_encoding`, for
// a plain filename=). A name that `make_valid_name` leaves empty falls back to
// "untitled_<time>_<n>".
std::string file_name_from(const http::Headers& headers, std::string_view final_url,
                           const std::optional<std::string>& encoding,
                           const std::optional<std::string>& response_encoding);
std::string _get_file_name(const Response& response, const std::optional<std::string>& encoding);
// "untitled_", the wall-clock time in seconds with its fraction, "_" and a number 0 to 100.
std::string untitled_name();

// The name a mission's file takes from the caller's new name and suffix and the server's.
std::string final_file_name(const std::string& server_name,
                            const std::optional<std::string>& rename,
                            const std::optional<std::string>& suffix);

// The Content-Length as a whole number of bytes, none when absent; std::invalid_argument
// for any other text (a negative number, two values joined, ...).
std::optional<std::int64_t> content_length(const http::Headers& headers);

// Which target a mission writes and how.
struct FileInfo {
  std::optional<std::int64_t> size;
  std::filesystem::path path;  // the final file
  bool skip = false;           // a file stood at `path` under "skip"
  bool overwrite = false;      // a file stood at `path` under "overwrite": the new one replaces it
  // The new file the mission writes, made empty beside `path`, which it takes once it is
  // complete; none when the mission appends to the file at `path` ("add") or skips.
  std::optional<std::filesystem::path> temporary;
};

// The target files of one manager: its lock and the paths its running missions write or
// are to write (final and temporary names).
struct TargetFiles {
  std::mutex lock;
  std::set<std::filesystem::path> held;  // guarded by `lock`
};

// The name a new file is written under beside `path` until it is complete: "<name>.part",
// or "<name>.<n>.part" for n above 0 (when another run's file stands there). The name is cut
// at a character end so that the whole stays within 255 bytes.
std::filesystem::path temporary_path(const std::filesystem::path& path, unsigned n = 0);

// Chooses the mission's target and, under `targets.lock`, applies the file-exists mode and
// makes the empty temporary file as a new file of ours (never through a link). A name is
// taken while a file or link stands there, while the temporary of that name stands beside
// it, or while a running mission holds it. A path a running mission holds is never
// replaced or shared: "skip", "overwrite" and "add" then take a free numbered name as
// "rename" does; "add" does so too for a path that is no regular file. Only a complete file
// counts for "skip": a temporary beside a free name (a killed run's) does not. The final
// path and the temporary are held until the caller lets them go (`release_target`).
// std::filesystem::filesystem_error for a name longer than 255 bytes or an "overwrite" of a
// folder; other file-system errors pass unchanged.
FileInfo get_file_info(const Response& response, const std::string& save_path,
                       const std::optional<std::string>& rename,
                       const std::optional<std::string>& suffix, const std::string& file_exists,
                       const std::optional<std::string>& encoding, TargetFiles& targets);

// Gives the complete file at `info.temporary` its final name, under `targets.lock`. With
// `replace` ("overwrite") it takes `info.path` whatever stands there, with the permissions of
// the file it replaces; otherwise it never replaces a file that appeared there meanwhile and
// takes the next free numbered name instead. Returns the path the file now has, and sets
// `replaced` when a file stood there. File-system errors pass unchanged, the temporary
// left in place.
std::filesystem::path finish_target(const FileInfo& info, bool replace, TargetFiles& targets,
                                    bool& replaced);

// Lets the paths of `info` go.
void release_target(const FileInfo& info, TargetFiles& targets);

// A new session with the headers (an empty map for none), cookies, certificate check and
// settings of `session`, but without its mounted adapters and its response hooks, so that
// every mission request goes to the network; its bodies are always streamed.
std::shared_ptr<http::Session> copy_session(const http::Session& session);

// Puts cookie records (objects with at least "name" and "value") into the session's jar.
// A none value becomes the empty text in the record itself. Of the other keys, "domain",
// "path", "secure" and "expires" (and "expiry" in its place, winning) reach the jar, which
// has no place for "version", "port", "discard", "comment", "comment_url" and "rest"; an
// attribute name among these in another case than lower case is a common::TypeError, as
// a record without name or value is a common::KeyError.
void set_session_cookies(http::Session& session, std::vector<Json>& cookies);

}  // namespace download_manager
