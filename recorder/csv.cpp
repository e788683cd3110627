#include "recorder/csv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/unicode.h"
#include "recorder/codec.h"
#include "recorder/tools.h"

namespace recorder {

namespace {

std::size_t char_len(unsigned char c) { return c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4; }

bool one_char(const std::string& s) {
  return !s.empty() && char_len(static_cast<unsigned char>(s[0])) == s.size();
}

// The number of decimal digits of `x` (> 0).
int digit_count(std::uint64_t x) {
  static constexpr auto kPowers = [] {
    std::array<std::uint64_t, 20> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
  }();
  // floor(log10(2) * bit width) is the count or one less.
  const int guess = (64 - std::countl_zero(x)) * 1233 >> 12;
  return guess + (x >= kPowers[static_cast<std::size_t>(guess)] ? 1 : 0);
}

// The `n` digits of `x`, which has that many, written at `p`, two at a time
// from the last: std::to_chars would count them again, and every number of
// every row comes here.
void put_digits(char* p, std::uint64_t x, int n) {
  static constexpr auto kPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();
  const auto put_pair = [&](char* at, std::uint32_t pair) {
    std::memcpy(at, kPairs.data() + static_cast<std::size_t>(pair) * 2, 2);
  };
  char* at = p + n;
  // Eight digits at a time split off in 64 bits, their pairs in 32.
  while (x >= 100000000) {
    auto low = static_cast<std::uint32_t>(x % 100000000);
    x /= 100000000;
    at -= 8;
    put_pair(at, low / 1000000);
    low %= 1000000;
    put_pair(at + 2, low / 10000);
    low %= 10000;
    put_pair(at + 4, low / 100);
    put_pair(at + 6, low % 100);
  }
  auto y = static_cast<std::uint32_t>(x);
  while (y >= 100) {
    at -= 2;
    put_pair(at, y % 100);
    y /= 100;
  }
  if (y >= 10)
    put_pair(at - 2, y);
  else
    at[-1] = static_cast<char>('0' + y);
}

// The text of `v` written at `p` (at most 20 bytes). Returns the end.
char* put_int(char* p, std::int64_t v) {
  auto x = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *p++ = '-';
    x = 0 - x;
  }
  if (x == 0) {
    *p = '0';
    return p + 1;
  }
  const int n = digit_count(x);
  put_digits(p, x, n);
  return p + n;
}

// common::format_float's text written at `p` (at most kFloatRoom bytes): the
// shortest digits that read back, positional for exponents -4..15,
// scientific otherwise. Returns the end.
constexpr std::size_t kFloatRoom = 40;
char* put_float(char* p, double d) {
  if (std::isnan(d)) {
    std::memcpy(p, "nan", 3);
    return p + 3;
  }
  if (std::isinf(d)) {
    if (d < 0) *p++ = '-';
    std::memcpy(p, "inf", 3);
    return p + 3;
  }
  if (std::signbit(d)) {
    *p++ = '-';
    d = -d;
  }
  if (d == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // A whole number below 1e16 (written without an exponent) reads back from
  // its own digits, and no shorter ones do: within 2**53 every whole number
  // is a double of its own, and above it the doubles are even and a
  // neighbour no further than 1 away that ends in a zero is the number.
  // (Whether a number is whole is asked by a conversion: std::floor is a
  // library call on a baseline x86-64.)
  if (d < 1e16 && static_cast<double>(static_cast<std::uint64_t>(d)) == d) {
    const auto whole = static_cast<std::uint64_t>(d);
    const int n = digit_count(whole);
    put_digits(p, whole, n);
    std::memcpy(p + n, ".0", 2);
    return p + n + 2;
  }
  // One or two places after the point, as prices and measures mostly have:
  // when `d` is the double nearest to n / 10 or n / 100 for a whole n of at
  // most 15 digits, n's digits are the shortest that read back, since no two
  // decimals of 15 digits or fewer round to one double.
  if (d >= 0.01 && d < 1e13) {
    for (const double scale : {10.0, 100.0}) {
      auto whole = static_cast<std::uint64_t>(d * scale);
      if (static_cast<double>(whole) != d * scale || static_cast<double>(whole) / scale != d)
        continue;
      int places = scale == 10.0 ? 1 : 2;
      while (places > 1 && whole % 10 == 0) {
        whole /= 10;
        --places;
      }
      const int n = digit_count(whole);
      if (n <= places) {
        std::memcpy(p, "0.00", 4);
        put_digits(p + 2 + places - n, whole, n);
        return p + 2 + places;
      }
      put_digits(p + 1, whole, n);
      for (int i = 0; i < n - places; ++i) p[i] = p[i + 1];
      p[n - places] = '.';
      return p + n + 1;
    }
  }
  // The shortest digits that read back, through fmt's Dragonbox: this runs
  // for every real of every row, and it takes well under half the time that
  // std::to_chars takes for the same digits. It is the library's own entry
  // point, not its documented interface: should a later fmt move it, the
  // build fails here and std::to_chars gives the same digits.
  const auto decimal = fmt::detail::dragonbox::to_decimal(d);
  std::uint64_t significand = decimal.significand;
  int exp = decimal.exponent;
  while (significand % 10 == 0) {
    significand /= 10;
    ++exp;
  }
  const int n = digit_count(significand);
  // The exponent of the first digit.
  const int first = exp + n - 1;
  // The digits are written where they go, straight from the significand:
  // read back from a buffer of their own, they would wait on its stores.
  if (first >= -4 && first < 16) {
    if (first < 0) {
      std::memcpy(p, "0.000000", 8);
      p += 1 - first;
      put_digits(p, significand, n);
      return p + n;
    }
    if (exp >= 0) {
      // A whole number: its digits, the zeros after them and ".0".
      put_digits(p, significand, n);
      p += n;
      std::memcpy(p, "0000000000000000", 16);
      p += exp;
      std::memcpy(p, ".0", 2);
      return p + 2;
    }
    // Digits on both sides of the point: the whole part is moved back over
    // the one place left for the point.
    put_digits(p + 1, significand, n);
    for (int i = 0; i <= first; ++i) p[i] = p[i + 1];
    p[first + 1] = '.';
    return p + n + 1;
  }
  // Scientific: the first digit, the point unless it is the only one, the
  // others, and an exponent of at least two digits.
  put_digits(p + 1, significand, n);
  p[0] = p[1];
  if (n > 1) {
    p[1] = '.';
    p += n + 1;
  } else {
    p += 1;
  }
  *p++ = 'e';
  *p++ = first < 0 ? '-' : '+';
  const int mag = first < 0 ? -first : first;
  if (mag >= 100) *p++ = static_cast<char>('0' + mag / 100);
  *p++ = static_cast<char>('0' + mag / 10 % 10);
  *p++ = static_cast<char>('0' + mag % 10);
  return p;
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

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

// Non-zero when a byte of `word` is `byte`.
std::uint64_t has_byte(std::uint64_t word, char byte) {
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
  return (x - kOnes) & ~x & kHighs;
}

// What a text holds that its field's form depends on.
struct TextScan {
  bool special = false;  // the delimiter, the quote, a carriage return or a line feed
  bool quote = false;    // the quote
  bool high = false;     // a byte past ASCII
};

// Sixteen bytes compared lane by lane: SSE2 on x86-64, NEON on ARM.
using Block = signed char __attribute__((vector_size(16)));

Block load_block(const char* from) {
  Block b;
  std::memcpy(&b, from, sizeof b);
  return b;
}

bool any_lane(Block b) {
  std::uint64_t half[2];
  std::memcpy(half, &b, sizeof half);
  return (half[0] | half[1]) != 0;
}

// Copies `text` to `p` while scanning it, the texts of rows being mostly
// short runs of plain characters that go out as they are. Sixteen bytes at a
// time, the last block overlapping what went before; eight to fifteen bytes
// as two overlapping halves of one block; a shorter text as one word of its
// own bytes, some of them read twice, so that no text takes a loop of bytes.
TextScan copy_scanning(char* p, std::string_view text, char delimiter, char quote) {
  const char* from = text.data();
  const std::size_t size = text.size();
  if (size >= 8) {
    const auto lanes = [](char c) { return Block{} + static_cast<signed char>(c); };
    const Block delimiters = lanes(delimiter), quotes = lanes(quote), crs = lanes('\r'),
                lfs = lanes('\n');
    Block others{}, quoted{}, bytes{};
    const auto scan = [&](Block b) {
      others |= (b == delimiters) | (b == crs) | (b == lfs);
      quoted |= b == quotes;
      bytes |= b;
    };
    if (size >= 16) {
      for (std::size_t i = 0; i + 16 <= size; i += 16) {
        const Block b = load_block(from + i);
        std::memcpy(p + i, &b, sizeof b);
        scan(b);
      }
      const Block last = load_block(from + size - 16);
      std::memcpy(p + size - 16, &last, sizeof last);
      scan(last);
    } else {
      char both[16];
      std::memcpy(both, from, 8);
      std::memcpy(both + 8, from + size - 8, 8);
      std::memcpy(p, both, 8);
      std::memcpy(p + size - 8, both + 8, 8);
      scan(load_block(both));
    }
    return {any_lane(others | quoted), any_lane(quoted), any_lane(bytes < Block{})};
  }
  std::uint64_t others = 0, quotes = 0, bytes = 0;
  const auto scan = [&](std::uint64_t word) {
    others |= has_byte(word, delimiter) | has_byte(word, '\r') | has_byte(word, '\n');
    quotes |= has_byte(word, quote);
    bytes |= word;
  };
  if (size >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + size - 4, sizeof tail);
    std::memcpy(p, &head, sizeof head);
    std::memcpy(p + size - 4, &tail, sizeof tail);
    scan(head | static_cast<std::uint64_t>(tail) << 32);
  } else if (size > 0) {
    // One to three bytes: the first, the middle and the last cover them.
    const auto a = static_cast<unsigned char>(from[0]);
    const auto b = static_cast<unsigned char>(from[size / 2]);
    const auto c = static_cast<unsigned char>(from[size - 1]);
    p[0] = static_cast<char>(a);
    p[size / 2] = static_cast<char>(b);
    p[size - 1] = static_cast<char>(c);
    const std::uint64_t word = std::uint64_t{a} | std::uint64_t{b} << 8 | std::uint64_t{c} << 16;
    scan(word | word << 24 | word << 48);
  }
  return {others != 0 || quotes != 0, quotes != 0, (bytes & kHighs) != 0};
}

// Whether `c` can be part of the text of a number or a truth value: a
// delimiter or quote among them quotes such fields as well, which the plain
// path leaves to the field-by-field one.
bool number_char(char c) {
  static constexpr auto kTable = [] {
    std::array<bool, 256> table{};
    for (const char n : std::string_view("0123456789+-.einfaTrueFls"))
      table[static_cast<unsigned char>(n)] = true;
    return table;
  }();
  return kTable[static_cast<unsigned char>(c)];
}

// A row of plain values (none, truth values, numbers, texts) in a dialect of
// one-byte characters, written straight into room made for it up front: this
// is the path of nearly every row, and appending field by field costs more
// than the fields' text. False, with nothing written, for a row holding any
// other kind. `utf8` is cleared unless every text written is known to be
// well-formed UTF-8.
template <class Items, class ValueOf>
bool put_plain_row(std::string& out, const Items& items, ValueOf value_of, char delimiter,
                   char quote, bool& utf8) {
  using K = common::Value::Kind;
  // The most a field other than a text takes with its delimiter; the line
  // end and the two quotes of a lone empty field come on top.
  constexpr std::size_t kField = kFloatRoom + 1, kEnd = 4;
  const std::size_t start = out.size();
  char* p = nullptr;
  char* end = nullptr;
  // Room for `bytes` more from `p`, the string growing as an append would.
  const auto make_room = [&](std::size_t bytes) {
    const std::size_t at = p ? static_cast<std::size_t>(p - out.data()) : start;
    if (p && static_cast<std::size_t>(end - p) >= bytes) return;
    if (out.capacity() < at + bytes) out.reserve(std::max(2 * out.capacity(), at + bytes));
    out.resize(at + bytes);
    p = out.data() + at;
    end = out.data() + out.size();
  };
  // Texts make their own room; every other field has its kField.
  make_room(items.size() * kField + kEnd);
  std::size_t left = items.size();
  for (const auto& item : items) {
    --left;
    if (left + 1 != items.size()) *p++ = delimiter;
    const common::Value& v = value_of(item);
    switch (v.kind()) {
      case K::none:
        break;
      case K::boolean:
        if (v.as_bool()) {
          std::memcpy(p, "True", 4);
          p += 4;
        } else {
          std::memcpy(p, "False", 5);
          p += 5;
        }
        break;
      case K::integer:
        p = put_int(p, v.as_int());
        break;
      case K::real:
        p = put_float(p, v.as_double());
        break;
      case K::text: {
        const std::string& t = v.as_text();
        make_room(2 * t.size() + 2 + left * kField + kEnd);
        const TextScan scan = copy_scanning(p, t, delimiter, quote);
        if (scan.high && utf8 && !common::is_valid_utf8(t)) utf8 = false;
        if (!scan.special) {
          p += t.size();
        } else if (!scan.quote) {
          std::memmove(p + 1, p, t.size());
          *p = quote;
          p[t.size() + 1] = quote;
          p += t.size() + 2;
        } else {
          *p++ = quote;
          for (std::size_t at = 0;;) {
            const auto q = t.find(quote, at);
            const std::size_t upto = q == std::string::npos ? t.size() : q + 1;
            std::memcpy(p, t.data() + at, upto - at);
            p += upto - at;
            if (q == std::string::npos) break;
            *p++ = quote;
            at = upto;
          }
          *p++ = quote;
        }
        break;
      }
      default:
        out.resize(start);
        return false;
    }
  }
  // A lone empty field is written quoted, so that the record reads back as
  // one field and not as none.
  if (items.size() == 1 && p == out.data() + start) {
    *p++ = quote;
    *p++ = quote;
  }
  *p++ = '\r';
  *p++ = '\n';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return true;
}

}  // namespace

bool write_csv_row(std::string& out, const common::Value& row, const CsvDialect& dialect) {
  bool utf8 = true;
  if (dialect.delimiter.size() == 1 && dialect.quote_char.size() == 1 &&
      !number_char(dialect.delimiter[0]) && !number_char(dialect.quote_char[0])) {
    const char delimiter = dialect.delimiter[0], quote = dialect.quote_char[0];
    const bool done = row.is_dict()
                          ? put_plain_row(
                                out, row.entries(),
                                [](const auto& e) -> const common::Value& { return e.second; },
                                delimiter, quote, utf8)
                          : put_plain_row(
                                out, row.items(),
                                [](const common::Value& v) -> const common::Value& { return v; },
                                delimiter, quote, utf8);
    if (done) return utf8;
  }
  using K = common::Value::Kind;
  const auto put = [&](const common::Value& v) {
    switch (v.kind()) {
      case K::none:
        return;
      case K::boolean:
        append_field(out, v.as_bool() ? "True" : "False", dialect);
        return;
      case K::integer: {
        char buf[24];
        append_field(out, std::string_view(buf, put_int(buf, v.as_int())), dialect);
        return;
      }
      case K::real: {
        char buf[kFloatRoom];
        append_field(out, std::string_view(buf, put_float(buf, v.as_double())), dialect);
        return;
      }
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
  return false;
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
