#include "download_manager/funcs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/file_names.h"
#include "common/unicode.h"
#include "common/value.h"
#include "recorder/tools.h"

namespace download_manager {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal whole number as a number conversion reads it: blanks around, an optional sign.
std::optional<std::int64_t> whole_number(std::string_view text) {
  text = strip_blanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A codec name as codec lookups compare them.
std::string normalise_codec(std::string_view name) {
  std::string out;
  bool pending = false;
  for (char c : name) {
    const char l = common::ascii_lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.') {
      if (pending && !out.empty()) out += '_';
      pending = false;
      out += l;
    } else {
      pending = true;
    }
  }
  return out;
}

std::string decode_bytes(const std::string& bytes, std::string_view charset) {
  const std::string name = charset.empty() ? "utf-8" : normalise_codec(charset);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = name.empty() ? nullptr : ucnv_open(name.c_str(), &status);
  if (!converter || U_FAILURE(status)) {
    if (converter) ucnv_close(converter);
    throw std::invalid_argument("unknown encoding: " + std::string(charset));
  }
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
  ucnv_close(converter);
  if (U_FAILURE(status)) throw std::invalid_argument("cannot decode with " + std::string(charset));
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The charset of the first `<meta ... charset=...>` tag, as the pattern
// <meta.*?charset=[ '"]*([^"' />]+).*?> finds it: the tag and its charset on one line, the
// name itself may run on past a line end.
std::optional<std::string> meta_charset(std::string_view body) {
  constexpr std::string_view stop = "\"' />";
  for (std::size_t start = body.find("<meta"); start != std::string_view::npos;
       start = body.find("<meta", start + 1)) {
    const std::size_t line_end = std::min(body.find('\n', start), body.size());
    for (std::size_t at = body.find("charset=", start + 5);
         at != std::string_view::npos && at < line_end; at = body.find("charset=", at + 1)) {
      if (at + 8 > line_end) break;
      std::size_t i = at + 8;
      while (i < body.size() && (body[i] == ' ' || body[i] == '\'' || body[i] == '"')) ++i;
      const std::size_t group = i;
      while (i < body.size() && stop.find(body[i]) == std::string_view::npos) ++i;
      if (i == group) continue;
      const std::size_t tail_end = std::min(body.find('\n', i), body.size());
      if (body.substr(i, tail_end - i).find('>') == std::string_view::npos) continue;
      return std::string(body.substr(group, i - group));
    }
  }
  return std::nullopt;
}

std::optional<std::string> detect_encoding(std::string_view body) {
  uchardet_t detector = uchardet_new();
  uchardet_handle_data(detector, body.data(), body.size());
  uchardet_data_end(detector);
  std::string name = uchardet_get_charset(detector);
  uchardet_delete(detector);
  if (name.empty()) return std::nullopt;
  return name;
}

bool lexists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  if (error == EACCES || error == EPERM) throw common::permission_denied(what, path);
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A name is in use while something stands there, while the temporary of a run writing it
// stands beside it, or while a running mission of ours holds it.
bool taken(const fs::path& path, const TargetFiles& targets) {
  return lexists(path) || targets.held.count(path) > 0 || lexists(temporary_path(path));
}

// A free numbered path beside `path`: the library's numbering first, then further numbers
// while links, temporaries or held paths still stand in the way.
fs::path free_path(const fs::path& path, const TargetFiles& targets) {
  fs::path candidate = recorder::get_usable_path(path);
  if (!taken(candidate, targets)) return candidate;
  const std::string name = path.filename().string();
  const std::string stem = recorder::path_stem(name), suffix = recorder::path_suffix(name);
  for (int n = 1;; ++n) {
    candidate = path.parent_path() / (stem + "_" + std::to_string(n) + suffix);
    if (!taken(candidate, targets)) return candidate;
  }
}

// Makes the temporary file of `path` as a new empty file of ours: never through a link,
// never over a file, so that a temporary another run still writes is left to it.
fs::path create_temporary(const fs::path& path, const TargetFiles& targets) {
  for (unsigned n = 0;; ++n) {
    const fs::path candidate = temporary_path(path, n);
    if (targets.held.count(candidate) > 0) continue;
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) fail("create", candidate, errno);
  }
}

// Renames `from` to `to` unless something stands at `to`: 0, or the error number (EEXIST
// when the name is in use).
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without that rename: a second link is refused alike on a name in use.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Nor links (FAT): the name is tested just before, under the manager's lock.
  if (lexists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The file's bytes on the disk, before its name replaces a file whose bytes would go.
void sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", path, errno);
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) fail("sync", path, error);
}

}  // namespace

std::string get_file_exists_mode(std::string_view mode) {
  for (const auto& [key, full] : FILE_EXISTS_MODE)
    if (key == mode) return std::string(full);
  std::string keys;
  for (const auto& [key, full] : FILE_EXISTS_MODE) {
    if (!keys.empty()) keys += "', '";
    keys += key;
  }
  throw std::invalid_argument("mode参数只能是 '" + keys + "' 之一，现在是：" + std::string(mode));
}

std::int64_t block_size_bytes(const BlockSize& size) {
  if (const auto* number = std::get_if<std::int64_t>(&size)) {
    if (*number > 0) return *number;
    throw common::TypeError("split_size只能传入int或str，数字必须为大于0的整数。");
  }
  const std::string& text = std::get<std::string>(size);
  const std::string_view number_text =
      text.empty() ? std::string_view() : std::string_view(text).substr(0, text.size() - 1);
  const auto number = whole_number(number_text);
  if (!number)
    throw std::invalid_argument("invalid literal for int() with base 10: '" +
                                std::string(number_text) + "'");
  const char unit = text.empty() ? '\0' : common::ascii_lower(text.back());
  const std::int64_t factor = unit == 'b'   ? 1
                              : unit == 'k' ? 1024
                              : unit == 'm' ? 1048576
                              : unit == 'g' ? 1073741824
                                            : 0;
  if (factor == 0 || *number <= 0 || *number > INT64_MAX / factor)
    throw std::invalid_argument("单位只支持B、K、M、G，数字必须为大于0的整数。");
  return *number * factor;
}

// --- HeaderMap ---

HeaderMap::HeaderMap(std::initializer_list<std::pair<std::string, Json>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

void HeaderMap::set(std::string_view name, Json value) {
  for (auto& entry : entries_)
    if (common::ascii_iequals(entry.name, name)) {
      entry.name = name;
      entry.value = std::move(value);
      return;
    }
  entries_.push_back({std::string(name), std::move(value)});
}

bool HeaderMap::contains(std::string_view name) const { return get(name) != nullptr; }

const Json* HeaderMap::get(std::string_view name) const {
  for (const auto& entry : entries_)
    if (common::ascii_iequals(entry.name, name)) return &entry.value;
  return nullptr;
}

void HeaderMap::erase(std::string_view name) {
  std::erase_if(entries_,
                [&](const Entry& entry) { return common::ascii_iequals(entry.name, name); });
}

void HeaderMap::update(const HeaderMap& other) {
  for (const auto& entry : other.entries_) set(entry.name, entry.value);
}

http::Headers HeaderMap::to_http() const {
  http::Headers out;
  for (const auto& [name, value] : entries_) {
    if (value.is_null()) continue;
    out.set(name, value.is_string() ? value.get<std::string>() : common::str(common::Value(value)));
  }
  return out;
}

HeaderMap HeaderMap::from_http(const http::Headers& headers) {
  HeaderMap out;
  for (const auto& [name, value] : headers) out.set(name, value);
  return out;
}

Json HeaderMap::to_json() const {
  Json out = Json::object();
  for (const auto& [name, value] : entries_) out[name] = value;
  return out;
}

HeaderMap& format_headers(HeaderMap& headers) {
  const std::vector<HeaderMap::Entry> snapshot = headers.entries();
  for (const auto& [name, value] : snapshot) {
    if (name == ":method" || name == ":scheme" || name == ":authority" || name == ":path") {
      headers.erase(name);
      continue;
    }
    const bool like_bool =
        value.is_null() || value.is_boolean() ||
        (value.is_number() && (value.get<double>() == 0 || value.get<double>() == 1));
    if (like_bool || value.is_string()) continue;
    headers.set(name, common::str(common::Value(value)));
  }
  return headers;
}

// --- Response and encodings ---

Response::Response(http::StreamedResponse stream)
    : encoding(client_encoding(stream.headers())), stream_(std::move(stream)) {}

std::string Response::read(std::size_t size) {
  if (peeked_read_ < peeked_.size()) {
    const std::size_t n = std::min(size, peeked_.size() - peeked_read_);
    std::string out = peeked_.substr(peeked_read_, n);
    peeked_read_ += n;
    if (out.size() < size) out += stream_.read(size - out.size());
    return out;
  }
  return stream_.read(size);
}

const std::string& Response::peek(std::size_t limit) {
  if (peeked_read_ == 0 && peeked_.size() < limit) peeked_ += stream_.read(limit - peeked_.size());
  return peeked_;
}

std::optional<std::string> client_encoding(const http::Headers& headers) {
  const auto type = headers.get("Content-Type");
  if (!type) return std::nullopt;
  const std::string value = common::ascii_lower(*type);
  // The charset parameter, its quotes taken off.
  std::size_t at = 0;
  while ((at = value.find(';', at)) != std::string::npos) {
    ++at;
    const std::size_t end = value.find(';', at);
    std::string_view parameter = strip_blanks(std::string_view(value).substr(at, end - at));
    if (parameter.starts_with("charset=")) {
      std::string_view name = parameter.substr(8);
      while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
      return std::string(name);
    }
  }
  if (value.starts_with("text")) return "ISO-8859-1";
  if (value.find("application/json") != std::string::npos) return "utf-8";
  return std::nullopt;
}

std::optional<std::string> choose_charset(const std::optional<std::string>& forced,
                                          const http::Headers& headers,
                                          const std::function<std::string()>& body_start,
                                          const std::optional<std::string>& current) {
  if (forced && !forced->empty()) return forced;
  std::string type = common::ascii_lower(headers.get("Content-Type").value_or(""));
  if (!type.ends_with(';')) type += ';';
  if (const auto at = type.find("charset"); at != std::string::npos) {
    std::size_t i = at + 7;
    while (i < type.size() && (type[i] == '=' || type[i] == ':' || type[i] == ' ')) ++i;
    return type.substr(i);
  }
  std::string compact;
  for (char c : type)
    if (!is_blank(c)) compact += c;
  if (compact.starts_with("text/html")) {
    const std::string body = body_start();
    if (const auto name = meta_charset(body)) {
      if (!common::is_valid_utf8(*name))
        throw std::invalid_argument("meta charset is not UTF-8 text");
      return name;
    }
    return detect_encoding(body);
  }
  return current;
}

Response& set_charset(Response& response, const std::optional<std::string>& encoding) {
  constexpr std::size_t kLookAhead = 64 * 1024;
  response.encoding = choose_charset(
      encoding, response.headers(), [&] { return response.peek(kLookAhead); }, response.encoding);
  return response;
}

std::string percent_decode(std::string_view text, std::string_view charset) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      std::string bytes;
      while (i + 2 < text.size() && text[i] == '%' && hex_value(text[i + 1]) >= 0 &&
             hex_value(text[i + 2]) >= 0) {
        bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 3;
      }
      out += decode_bytes(bytes, charset);
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string quote_url(std::string_view url) {
  constexpr std::string_view safe = "-_.~!*'\"();:@&=+$,/\\?#[]%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        safe.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string clean_folder(std::string_view save_path) {
  std::string anchor;
  std::string_view rest = save_path;
  if (rest.starts_with('/')) {
    anchor = "/";
    while (rest.starts_with('/')) rest.remove_prefix(1);
  }
  std::string joined;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    start = end + 1;
  }
  std::string kept;
  for (char c : joined)
    if (std::string_view("*:|<>?\"").find(c) == std::string_view::npos) kept += c;
  std::string out = anchor + common::trim(kept);
  return out.empty() ? "." : out;
}

std::string untitled_name() {
  static thread_local std::mt19937 random(std::random_device{}());
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return "untitled_" + common::format_float(now) + "_" +
         std::to_string(std::uniform_int_distribution<int>(0, 100)(random));
}

std::string file_name_from(const http::Headers& headers, std::string_view final_url,
                           const std::optional<std::string>& encoding,
                           const std::optional<std::string>& response_encoding) {
  std::string name, charset;
  std::string disposition;
  for (char c : headers.get("Content-Disposition").value_or(""))
    if (c != ' ') disposition += c;
  if (!disposition.empty()) {
    // The value after `key`: an optional double quote, then everything up to a quote or ";".
    auto value_of = [&](std::string_view key) -> std::optional<std::string> {
      for (std::size_t at = disposition.find(key); at != std::string::npos;
           at = disposition.find(key, at + 1)) {
        std::size_t i = at + key.size();
        if (i < disposition.size() && disposition[i] == '"') ++i;
        const std::size_t end = std::min(disposition.find_first_of("\";", i), disposition.size());
        if (end > i) return disposition.substr(i, end - i);
        // `"?` may also match nothing, leaving the quote itself out of the name.
        if (i > at + key.size()) continue;
      }
      return std::nullopt;
    };
    if (const auto extended = value_of("filename*=")) {
      const auto split = extended->find("''");
      if (split != std::string::npos) {
        charset = extended->substr(0, split);
        name = extended->substr(split + 2);
      } else {
        name = *extended;
      }
    } else if (const auto plain = value_of("filename=")) {
      name = *plain;
      charset = encoding && !encoding->empty() ? *encoding : response_encoding.value_or("");
    }
    while (!name.empty() && name.front() == '\'') name.erase(0, 1);
    while (!name.empty() && name.back() == '\'') name.pop_back();
  }
  if (name.empty()) {
    std::string_view last = final_url.substr(final_url.find_last_of("/\\") + 1);
    if (final_url.find_last_of("/\\") == std::string_view::npos) last = final_url;
    name = std::string(last.substr(0, last.find('?')));
  }
  if (name.empty()) name = untitled_name();
  name = percent_decode(name, charset);
  // No file name holds a NUL: the system would cut the name there.
  std::erase(name, '\0');
  if (recorder::make_valid_name(name).empty()) name = untitled_name();
  return name;
}

std::string _get_file_name(const Response& response, const std::optional<std::string>& encoding) {
  return file_name_from(response.headers(), response.url(), encoding, response.encoding);
}

std::string final_file_name(const std::string& server_name,
                            const std::optional<std::string>& rename,
                            const std::optional<std::string>& suffix) {
  auto extension = [](const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
  };
  if (rename && !rename->empty()) {
    if (!suffix)
      return extension(server_name) == extension(*rename) ? *rename
                                                          : *rename + extension(server_name);
    return suffix->empty() ? *rename : *rename + "." + *suffix;
  }
  if (suffix) {
    const auto dot = server_name.rfind('.');
    std::string stem = dot == std::string::npos ? server_name : server_name.substr(0, dot);
    return suffix->empty() ? stem : stem + "." + *suffix;
  }
  return server_name;
}

std::optional<std::int64_t> content_length(const http::Headers& headers) {
  const auto text = headers.get("Content-Length");
  if (!text) return std::nullopt;
  const auto number = whole_number(*text);
  if (!number || *number < 0)
    throw std::invalid_argument("invalid Content-Length: '" + *text + "'");
  return number;
}

fs::path temporary_path(const fs::path& path, unsigned n) {
  const std::string suffix = n == 0 ? ".part" : "." + std::to_string(n) + ".part";
  return path.parent_path() / common::name_beside("", path.filename().string(), suffix);
}

FileInfo get_file_info(const Response& response, const std::string& save_path,
                       const std::optional<std::string>& rename,
                       const std::optional<std::string>& suffix, const std::string& file_exists,
                       const std::optional<std::string>& encoding, TargetFiles& targets) {
  FileInfo info;
  info.size = content_length(response.headers());
  const std::string server_name = _get_file_name(response, encoding);
  const fs::path folder = fs::absolute(clean_folder(save_path));
  fs::create_directories(folder);
  std::string name = recorder::make_valid_name(final_file_name(server_name, rename, suffix));
  // Never the folder itself.
  if (name.find_first_not_of('.') == std::string::npos) name = untitled_name();
  fs::path path = folder / name;

  std::lock_guard lock(targets.lock);
  std::error_code ignored;
  const fs::file_type kind = fs::symlink_status(path, ignored).type();
  const bool exists = kind != fs::file_type::not_found;
  bool in_place = false;
  if (file_exists == "rename") {
    if (taken(path, targets)) path = free_path(path, targets);
  } else if (targets.held.count(path) > 0) {
    // A running mission's file, complete or not, is neither replaced nor shared.
    path = free_path(path, targets);
  } else if (file_exists == "skip") {
    info.skip = exists;
  } else if (file_exists == "overwrite") {
    if (kind == fs::file_type::directory)
      throw fs::filesystem_error("overwrite", path,
                                 std::make_error_code(std::errc::is_a_directory));
    info.overwrite = exists;
  } else if (file_exists == "add") {
    if (kind == fs::file_type::regular)
      in_place = true;
    else if (exists)
      path = free_path(path, targets);
  }
  // Refused now, not once the whole file has come.
  if (path.filename().string().size() > common::kMaxNameBytes)
    throw fs::filesystem_error("create", path, std::make_error_code(std::errc::filename_too_long));
  if (!info.skip && !in_place) info.temporary = create_temporary(path, targets);
  if (!info.skip) {
    targets.held.insert(path);
    if (info.temporary) targets.held.insert(*info.temporary);
  }
  info.path = path;
  return info;
}

fs::path finish_target(const FileInfo& info, bool replace, TargetFiles& targets, bool& replaced) {
  const fs::path& temporary = *info.temporary;
  std::lock_guard lock(targets.lock);
  fs::path target = info.path;
  if (replace) {
    struct stat old {};
    replaced = ::lstat(target.c_str(), &old) == 0;
    // The permission bits only: set-user and set-group bits never pass to downloaded bytes.
    if (replaced && S_ISREG(old.st_mode) && ::chmod(temporary.c_str(), old.st_mode & 0777) != 0)
      fail("chmod", temporary, errno);
    if (replaced) sync_file(temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail("rename", target, errno);
    return target;
  }
  replaced = false;
  for (;;) {
    const int error = rename_no_replace(temporary, target);
    if (error == 0) return target;
    if (error != EEXIST) fail("rename", target, error);
    // A file took the name meanwhile: it stays, and the new one takes the next free name.
    target = free_path(info.path, targets);
  }
}

void release_target(const FileInfo& info, TargetFiles& targets) {
  if (info.skip) return;  // a skipped mission held nothing
  std::lock_guard lock(targets.lock);
  targets.held.erase(info.path);
  if (info.temporary) targets.held.erase(*info.temporary);
}

std::shared_ptr<http::Session> copy_session(const http::Session& session) {
  auto copy = std::make_shared<http::Session>(session.copy());
  // A mission's requests go to the network: an adapter would answer in place of the file's
  // server, and the hooks belong to the caller's own requests.
  copy->change_settings([](http::SessionSettings& settings) {
    settings.hooks.clear();
    settings.adapters.clear();
    settings.stream = true;
  });
  return copy;
}

void set_session_cookies(http::Session& session, std::vector<Json>& cookies) {
  static constexpr std::string_view kAttributes[] = {"version",     "port",    "domain",  "path",
                                                     "secure",      "expires", "discard", "comment",
                                                     "comment_url", "rest"};
  for (Json& record : cookies) {
    if (!record.is_object()) throw common::TypeError("a cookie record must be a mapping");
    if (!record.contains("value")) throw common::KeyError("'value'");
    if (!record.contains("name")) throw common::KeyError("'name'");
    if (record["value"].is_null()) record["value"] = "";
    http::Cookie cookie;
    auto text = [](const Json& value) {
      return value.is_string() ? value.get<std::string>() : common::str(common::Value(value));
    };
    cookie.name = text(record["name"]);
    cookie.value = text(record["value"]);
    std::optional<Json> expires;
    for (const auto& [key, value] : record.items()) {
      const std::string low = common::ascii_lower(key);
      if (std::find(std::begin(kAttributes), std::end(kAttributes), low) == std::end(kAttributes))
        continue;
      if (low != key)
        throw common::TypeError("create_cookie() got unexpected keyword arguments: ['" + key +
                                "']");
      if (key == "domain" && value.is_string()) cookie.domain = value.get<std::string>();
      if (key == "path" && value.is_string()) cookie.path = value.get<std::string>();
      if (key == "secure") cookie.secure = common::truthy(value);
      if (key == "expires") expires = value;
    }
    if (record.contains("expiry")) expires = record["expiry"];
    // A browser gives -1 for a cookie of the session: that is no point in time.
    if (expires && expires->is_number() && expires->get<double>() > 0)
      cookie.expires = static_cast<std::int64_t>(expires->get<double>());
    session.set_cookie(cookie);
  }
}

}  // namespace download_manager
