#include "automation/functions/charset.h"

#include <iconv.h>
#include <uchardet.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace automation {

namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The name in its lenient form: lower case, runs of other characters one "-",
// none at either end.
std::string lenient_name(std::string_view name) {
  std::string out;
  bool gap = false;
  for (char c : name) {
    if (is_alnum(c) || c == '.') {
      if (gap && !out.empty()) out += '-';
      gap = false;
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      gap = true;
    }
  }
  return out;
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

// An iconv converter into UTF-8 for the lenient name: as it stands, then
// with its separators dropped ("utf8", "gb2312"), then with "_" in place of
// them ("shift_jis").
Converter open_converter(const std::string& lenient) {
  std::vector<std::string> tries{lenient};
  std::string joined, underscored;
  for (char c : lenient) {
    if (c != '-') joined += c;
    underscored += c == '-' ? '_' : c;
  }
  tries.push_back(joined);
  tries.push_back(underscored);
  for (const std::string& name : tries) {
    if (name.empty()) continue;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) return Converter(cd);
  }
  return Converter(nullptr);
}

// Appends `bytes` decoded as UTF-8, each invalid sequence as U+FFFD.
void utf8_lenient(std::string_view bytes, std::string& out) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    unsigned cp_min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp_min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp_min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp_min = 0x10000;
    }
    bool valid = len != 0 && i + len <= n;
    unsigned cp = valid ? (c & (0xFF >> (len + 1))) : 0;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (valid && (cp < cp_min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      ++i;
      // The continuation bytes of a broken sequence are one replacement each.
    }
  }
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::string type;
  type.reserve(content_type.size() + 1);
  for (char c : content_type) type += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (type.empty() || type.back() != ';') type += ';';
  const std::size_t at = type.find("charset");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + 7;
  while (i < type.size() && (type[i] == '=' || type[i] == ':' || type[i] == ' ')) ++i;
  // The name ends at its ";": a later parameter ("charset=GBK; x=y") is not
  // part of it, and kept it would name no encoding at all.
  return type.substr(i, type.find(';', i) - i + 1);
}

std::optional<std::string> meta_charset(std::string_view body) {
  constexpr std::string_view kMeta = "<meta";
  constexpr std::string_view kCharset = "charset=";
  std::size_t from = 0;
  while (true) {
    const std::size_t meta = body.find(kMeta, from);
    if (meta == std::string_view::npos) return std::nullopt;
    from = meta + 1;
    // The shortest stretch up to "charset=" that still lets the rest match:
    // try each "charset=" after this "<meta" in order.
    std::size_t search = meta + kMeta.size();
    while (true) {
      const std::size_t cs = body.find(kCharset, search);
      if (cs == std::string_view::npos) break;
      search = cs + 1;
      std::size_t i = cs + kCharset.size();
      while (i < body.size() && (body[i] == ' ' || body[i] == '\'' || body[i] == '"')) ++i;
      const std::size_t start = i;
      while (i < body.size() && body[i] != '"' && body[i] != '\'' && body[i] != ' ' &&
             body[i] != '/' && body[i] != '>')
        ++i;
      if (i == start) continue;
      if (body.find('>', i) == std::string_view::npos) continue;
      return std::string(body.substr(start, i - start));
    }
  }
}

std::string detect_charset(std::string_view body) {
  uchardet_t detector = uchardet_new();
  uchardet_handle_data(detector, body.data(), body.size());
  uchardet_data_end(detector);
  std::string name = uchardet_get_charset(detector);
  uchardet_delete(detector);
  if (name.empty() || name == "ASCII") name = "UTF-8";
  return name;
}

std::string decode_text(std::string_view body, std::string_view encoding) {
  std::string out;
  const std::string lenient = lenient_name(encoding);
  if (lenient == "utf-8" || lenient == "utf8") {
    utf8_lenient(body, out);
    return out;
  }
  Converter cd = open_converter(lenient);
  if (!cd) {
    utf8_lenient(body, out);
    return out;
  }
  auto* handle = static_cast<iconv_t>(cd.get());
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char buffer[4096];
  while (in_left > 0) {
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    const std::size_t r = iconv(handle, &in, &in_left, &o, &o_left);
    out.append(buffer, sizeof buffer - o_left);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // An invalid or cut sequence: one replacement, then go on after it.
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
      iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* o = buffer;
  std::size_t o_left = sizeof buffer;
  iconv(handle, nullptr, nullptr, &o, &o_left);
  out.append(buffer, sizeof buffer - o_left);
  // iconv reads UTF-8 under some of its other names ("utf8" reached from
  // "ut-f-8") letting sequences past U+10FFFF through: what it gives is
  // checked as any UTF-8 text is.
  std::string checked;
  checked.reserve(out.size());
  utf8_lenient(out, checked);
  return checked;
}

}  // namespace automation
