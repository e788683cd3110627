#include "recorder/csv.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/errors.h"
#include "recorder/tools.h"

namespace recorder {

namespace {

std::size_t char_len(unsigned char c) { return c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4; }

bool one_char(const std::string& s) {
  return !s.empty() && char_len(static_cast<unsigned char>(s[0])) == s.size();
}

// common::format_float's text, built in place: the shortest digits that read
// back, positional for exponents -4..15, scientific otherwise.
void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "inf" : "-inf";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto epos = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string_view mant = sci.substr(0, epos);
  if (mant[0] == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  char digits[32];
  std::size_t n = 0;
  for (char c : mant)
    if (c != '.') digits[n++] = c;
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, n);
    } else if (n <= static_cast<std::size_t>(exp) + 1) {
      out.append(digits, n);
      out.append(static_cast<std::size_t>(exp) + 1 - n, '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<std::size_t>(exp) + 1);
      out += '.';
      out.append(digits + exp + 1, n - static_cast<std::size_t>(exp) - 1);
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  out += ebuf;
}

bool needs_quotes(std::string_view field, const CsvDialect& d) {
  if (d.delimiter.size() == 1 && d.quote_char.size() == 1) {
    const char special[] = {d.delimiter[0], d.quote_char[0], '\r', '\n'};
    for (const char c : field)
      if (c == special[0] || c == special[1] || c == special[2] || c == special[3]) return true;
    return false;
  }
  return field.find(d.delimiter) != std::string_view::npos ||
         field.find(d.quote_char) != std::string_view::npos ||
         field.find_first_of("\r\n") != std::string_view::npos;
}

void append_field(std::string& out, std::string_view field, const CsvDialect& d) {
  const bool quote = needs_quotes(field, d);
  if (!quote) {
    out += field;
    return;
  }
  out += d.quote_char;
  for (std::size_t at = 0;;) {
    const auto q = field.find(d.quote_char, at);
    if (q == std::string_view::npos) {
      out += field.substr(at);
      break;
    }
    out += field.substr(at, q + d.quote_char.size() - at);
    out += d.quote_char;
    at = q + d.quote_char.size();
  }
  out += d.quote_char;
}

template <class Fields, class Text>
void write_record(std::string& out, const Fields& fields, const CsvDialect& d, Text text) {
  if (fields.size() == 1) {
    const std::string t = text(fields[0]);
    if (t.empty()) {
      out += d.quote_char;
      out += d.quote_char;
      out += "\r\n";
      return;
    }
    append_field(out, t, d);
    out += "\r\n";
    return;
  }
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += d.delimiter;
    first = false;
    append_field(out, text(f), d);
  }
  out += "\r\n";
}

}  // namespace

void check_dialect(const CsvDialect& d) {
  if (!one_char(d.delimiter)) throw common::TypeError("\"delimiter\" must be a 1-character string");
  if (!one_char(d.quote_char))
    throw common::TypeError("\"quotechar\" must be a 1-character string");
  if (d.delimiter == d.quote_char)
    throw common::TypeError("\"delimiter\" and \"quotechar\" must differ");
  if (d.delimiter == "\r" || d.delimiter == "\n")
    throw common::TypeError("\"delimiter\" must not be a line break");
}

std::string csv_field_text(const common::Value& v) {
  if (v.is_none()) return {};
  return common::str(v);
}

void write_csv_record(std::string& out, const common::Value::Items& fields,
                      const CsvDialect& dialect) {
  write_record(out, fields, dialect, [](const common::Value& v) { return csv_field_text(v); });
}

void write_csv_row(std::string& out, const common::Value& row, const CsvDialect& dialect) {
  using K = common::Value::Kind;
  const auto put = [&](const common::Value& v) {
    switch (v.kind()) {
      case K::none:
        return;
      case K::boolean:
        out += v.as_bool() ? "True" : "False";
        return;
      case K::integer: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
        out.append(buf, r.ptr);
        return;
      }
      case K::real:
        append_float(out, v.as_double());
        return;
      case K::text:
        append_field(out, v.as_text(), dialect);
        return;
      default:
        append_field(out, csv_field_text(process_content(v)), dialect);
    }
  };
  const auto row_text = [&](const auto& items, auto value_of) {
    if (items.size() == 1) {
      const std::size_t before = out.size();
      put(value_of(items.front()));
      if (out.size() == before) {
        out += dialect.quote_char;
        out += dialect.quote_char;
      }
    } else {
      bool first = true;
      for (const auto& item : items) {
        if (!first) out += dialect.delimiter;
        first = false;
        put(value_of(item));
      }
    }
    out += "\r\n";
  };
  if (row.is_dict())
    row_text(row.entries(), [](const auto& e) -> const common::Value& { return e.second; });
  else
    row_text(row.items(), [](const common::Value& v) -> const common::Value& { return v; });
}

void write_csv_record(std::string& out, const std::vector<std::string>& fields,
                      const CsvDialect& dialect) {
  write_record(out, fields, dialect, [](const std::string& s) { return s; });
}

CsvReader::CsvReader(std::string_view text, const CsvDialect& dialect, bool translate_newlines)
    : delimiter_(dialect.delimiter), quote_(dialect.quote_char) {
  check_dialect(dialect);
  if (translate_newlines) {
    translated_.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        translated_ += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        translated_ += text[i];
      }
    }
    text_ = translated_;
  } else {
    text_ = text;
  }
}

std::optional<std::vector<std::string>> CsvReader::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  begin_ = pos_;
  std::vector<std::string> fields;
  std::string field;
  enum { start_record, start_field, in_field, in_quoted, quote_in_quoted } state = start_record;
  const auto at = [&](std::string_view what) { return text_.substr(pos_, what.size()) == what; };
  const auto end_line = [&] {
    // The line end: CR LF, CR or LF.
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
      pos_ += 2;
    else
      ++pos_;
  };
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    const bool newline = c == '\r' || c == '\n';
    switch (state) {
      case start_record:
        if (newline) {
          end_line();
          return fields;
        }
        state = start_field;
        [[fallthrough]];
      case start_field:
        if (newline) {
          fields.push_back(std::move(field));
          end_line();
          return fields;
        }
        if (at(quote_)) {
          pos_ += quote_.size();
          state = in_quoted;
        } else if (at(delimiter_)) {
          fields.push_back(std::move(field));
          field.clear();
          pos_ += delimiter_.size();
        } else {
          field += c;
          ++pos_;
          state = in_field;
        }
        break;
      case in_field:
        if (newline) {
          fields.push_back(std::move(field));
          end_line();
          return fields;
        }
        if (at(delimiter_)) {
          fields.push_back(std::move(field));
          field.clear();
          pos_ += delimiter_.size();
          state = start_field;
        } else {
          field += c;
          ++pos_;
        }
        break;
      case in_quoted:
        if (at(quote_)) {
          pos_ += quote_.size();
          state = quote_in_quoted;
        } else {
          field += c;
          ++pos_;
        }
        break;
      case quote_in_quoted:
        if (at(quote_)) {
          field += quote_;
          pos_ += quote_.size();
          state = in_quoted;
        } else if (at(delimiter_)) {
          fields.push_back(std::move(field));
          field.clear();
          pos_ += delimiter_.size();
          state = start_field;
        } else if (newline) {
          fields.push_back(std::move(field));
          end_line();
          return fields;
        } else {
          field += c;
          ++pos_;
          state = in_field;
        }
        break;
    }
  }
  // The text ended without a line end, possibly inside quotes.
  if (state != start_record) fields.push_back(std::move(field));
  return fields;
}

std::vector<std::vector<std::string>> read_csv(std::string_view text, const CsvDialect& dialect,
                                               bool translate_newlines) {
  CsvReader reader(text, dialect, translate_newlines);
  std::vector<std::vector<std::string>> out;
  while (auto r = reader.next()) out.push_back(std::move(*r));
  return out;
}

}  // namespace recorder
