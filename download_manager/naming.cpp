/*
 * Cleans the folder a download goes to and works out its file name. The server's name comes from
 * the Content-Disposition header, else from the last part of the final URL, else from a made-up
 * "untitled_" name. It is then percent-decoded and stripped of control characters. A separate step
 * combines such a name with the caller's rename and suffix. Nothing here touches the disk or keeps
 * shared state.
 */
#include "download_manager/naming.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "common/unicode.h"
#include "common/value.h"
#include "download_manager/text.h"
#include "recorder/tools.h"

namespace download_manager {

// Leading slashes shrink to one, empty and "." parts go, then the listed characters are removed:
// "/a//./b:c/" becomes "/a/bc". A path with nothing left becomes ".", while "/" stays "/".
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
  // One generator per thread, so concurrent calls need no lock.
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
      // An occurrence with an empty value is passed over and the search goes on to the next one.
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
    // The extended form wins when both are present. The search for "filename=" cannot match inside
    // "filename*=" because of the star.
    if (const auto extended = value_of("filename*=")) {
      // "UTF-8''a%20b.txt" splits into the charset "UTF-8" and the still encoded name "a%20b.txt";
      // without the two quotes the charset stays empty.
      const auto split = extended->find("''");
      if (split != std::string::npos) {
        charset = extended->substr(0, split);
        name = extended->substr(split + 2);
      } else {
        name = *extended;
      }
    } else if (const auto plain = value_of("filename=")) {
      name = *plain;
      // An empty caller encoding counts as none given, so the response's own is used.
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
  // Raw bytes of a plain filename= too: a NUL would cut the name where the system reads it,
  // and a TAB or an invalid byte makes a name no screen shows as it is.
  name = clean_name_text(percent_decode(name, charset));
  // The valid form is only tested for being empty; the name returned is the one before that
  // reduction.
  if (recorder::make_valid_name(name).empty()) name = untitled_name();
  return name;
}

std::string clean_name_text(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t n = common::utf8_sequence_length(name, at);
    if (n == 0) {
      // Advancing by a single byte lets decoding pick up again at the next valid sequence.
      common::append_utf8(out, U'\uFFFD');
      ++at;
      continue;
    }
    const auto first = static_cast<unsigned char>(name[at]);
    // Covers the ASCII controls, DEL and U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F.
    // C2 A0, the no-break space, is kept.
    const bool control =
        (n == 1 && (first < 0x20 || first == 0x7f)) ||
        (n == 2 && first == 0xc2 && static_cast<unsigned char>(name[at + 1]) < 0xa0);
    if (!control) out.append(name.substr(at, n));
    at += n;
  }
  return out;
}

std::string _get_file_name(const Response& response, const std::optional<std::string>& encoding) {
  return file_name_from(response.headers(), response.url(), encoding, response.encoding);
}

// A missing suffix and an empty one differ. With server name "a.zip" and rename "b", none gives
// "b.zip" and an empty one gives "b". A rename "b.txt" without a suffix becomes "b.txt.zip", as
// the extensions differ.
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
    // Only the last extension is replaced: "a.tar.gz" with suffix "zip" gives "a.tar.zip", and
    // with an empty suffix "a.tar".
    const auto dot = server_name.rfind('.');
    std::string stem = dot == std::string::npos ? server_name : server_name.substr(0, dot);
    return suffix->empty() ? stem : stem + "." + *suffix;
  }
  return server_name;
}

}  // namespace download_manager
