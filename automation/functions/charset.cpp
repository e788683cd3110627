#include "automation/functions/charset.h"

#include <uchardet.h>

#include <vector>

#include "common/ascii.h"
#include "common/text_converter.h"
#include "common/unicode.h"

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
      out += common::ascii_lower(c);
    } else {
      gap = true;
    }
  }
  return out;
}

// An iconv converter into UTF-8 for the lenient name: as it stands, then
// with its separators dropped ("utf8", "gb2312"), then with "_" in place of
// them ("shift_jis").
std::optional<common::TextConverter> open_converter(const std::string& lenient) {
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
    common::TextConverter converter("UTF-8", name);
    if (converter.is_open()) return converter;
  }
  return std::nullopt;
}

// Appends `bytes` decoded as UTF-8, each invalid sequence as U+FFFD.
void utf8_lenient(std::string_view bytes, std::string& out) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t valid = common::valid_utf8_prefix(bytes.substr(i));
    out.append(bytes.substr(i, valid));
    i += valid;
    if (i < bytes.size()) {
      // The continuation bytes of a broken sequence are one replacement each.
      out += kReplacement;
      ++i;
    }
  }
}

// Pages labelled with any name of the GB2312 family are written in GBK (or
// its superset GB18030) as often as not, and browsers read them all with the
// GB18030 decoder: a strict GB2312 decoder would garble every character only
// GBK has.
std::string gbk_family(std::string lenient) {
  static constexpr std::string_view kLabels[] = {
      "chinese",    "csgb2312", "csiso58gb231280", "gb2312", "gb-2312",
      "gb-2312-80", "gbk",      "iso-ir-58",       "x-gbk",  "gb18030"};
  for (std::string_view label : kLabels) {
    if (lenient == label) return "gb18030";
  }
  return lenient;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::string type;
  type.reserve(content_type.size() + 1);
  for (char c : content_type) type += common::ascii_lower(c);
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
  const std::string lenient = gbk_family(lenient_name(encoding));
  if (lenient == "utf-8" || lenient == "utf8") {
    utf8_lenient(body, out);
    return out;
  }
  std::optional<common::TextConverter> cd = open_converter(lenient);
  if (!cd) {
    utf8_lenient(body, out);
    return out;
  }
  std::size_t at = 0;
  while ((at += cd->convert(body.substr(at), out)) < body.size()) {
    // An invalid or cut sequence: one replacement, then go on after it. A
    // lone 0x80 of the GB18030 family is the euro sign (cp936's), as
    // browsers read it; iconv's GB18030 has no single-byte form of it.
    if (lenient == "gb18030" && body[at] == '\x80')
      out += "\xE2\x82\xAC";
    else
      out += "\xEF\xBF\xBD";
    ++at;
    cd->reset();
  }
  // iconv reads UTF-8 under some of its other names ("utf8" reached from
  // "ut-f-8") letting sequences past U+10FFFF through: what it gives is
  // checked as any UTF-8 text is.
  std::string checked;
  checked.reserve(out.size());
  utf8_lenient(out, checked);
  return checked;
}

}  // namespace automation
