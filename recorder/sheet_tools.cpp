#include "recorder/sheet_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "common/errors.h"
#include "common/file_names.h"
#include "recorder/codec.h"
#include "recorder/target_file.h"
#include "recorder/tools.h"
#include "recorder/xlsx/coordinates.h"
#include "recorder/xlsx/worksheet.h"

namespace recorder {

namespace fs = std::filesystem;
using common::Value;

namespace {

void write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_file("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool truthy_row(const std::vector<std::string>& fields) {
  for (const auto& f : fields)
    if (!f.empty()) return true;
  return false;
}

Value head_of(const Value::Items& items) { return Value::list(remove_list_end_Nones(items)); }

// The text of the CSV file `path` in `encoding`, as far as its record
// `records` at least (all of it when it holds fewer), read a part at a time
// that doubles: the head of a long file costs its first records, not the file.
// Only the bytes up to the end of that record are decoded: bytes past it that
// are no text in the encoding are no concern of the head.
std::string read_csv_records(const std::string& path, const std::string& encoding,
                             const CsvDialect& dialect, std::int64_t records) {
  const int fd = open_target(path, O_RDONLY);
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string bytes;
  bool at_end = false;
  for (std::size_t want = 64 * 1024;; want *= 2) {
    while (!at_end && bytes.size() < want) {
      const std::size_t had = bytes.size();
      bytes.resize(want);
      const ssize_t n = ::read(fd, bytes.data() + had, want - had);
      const int error = errno;
      bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && error != EINTR) fail_file("read", path, error);
      if (n == 0) at_end = true;
    }
    std::string text;
    const std::size_t decoded = decode_prefix(bytes, encoding, text);
    // A part may end inside a character, of up to four bytes; anything else
    // stops the text for good.
    const bool stopped = decoded < bytes.size() && (at_end || bytes.size() - decoded >= 4);
    CsvReader reader(text, dialect);
    std::int64_t n = 0;
    while (n < records && reader.next()) ++n;
    // A record that reaches the end of the text may go on past it, unless
    // its line end is there and nothing can follow. A line end inside a
    // quoted field is none: with one more character after it, the record
    // would run on.
    const bool ended =
        stopped && !text.empty() && (text.back() == '\n' || text.back() == '\r') && [&] {
          const std::string probe = text + 'x';
          CsvReader more(probe, dialect);
          std::int64_t k = 0;
          while (k < records && more.next()) ++k;
          return k == records && more.record_end() <= text.size();
        }();
    if (n == records && (reader.record_end() < text.size() || ended)) return text;
    if (stopped) throw decode_error(encoding, decoded);
    if (at_end) return text;
  }
}

}  // namespace

std::string read_file(const fs::path& path) {
  const int fd = open_target(path, O_RDONLY);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      fail_file("read", path.string(), e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void replace_file(const fs::path& path, std::string_view bytes) {
  // The rename would put the file in the place of a link, a FIFO or a
  // device: those are left as they are and the write refused, as the
  // appending writers refuse them.
  refuse_unusual(path);
  struct stat st {};
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  std::string tmp;
  const int fd = make_temp_beside(path, tmp);
  if (fd < 0) fail_file("open", path.string(), errno);
  bool closed = false;
  try {
    if (existed) ::fchmod(fd, st.st_mode & 07777);
    write_all(fd, bytes, path.string());
    closed = true;
    if (::close(fd) != 0) {
      const int e = errno;
      fail_file("close", path.string(), e);
    }
  } catch (...) {
    if (!closed) ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    fail_file("rename", path.string(), e);
  }
}

FileAppend::FileAppend(const fs::path& path, const std::string& encoding)
    : path_(path.string()), encoding_(encoding) {
  fd_ = open_target(path, O_RDWR | O_APPEND | O_CREAT);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int e = errno;
    ::close(fd_);
    fail_file("stat", path_, e);
  }
  size_ = st.st_size;
  if (size_ > 0) {
    char head[4] = {}, tail[4] = {};
    const ssize_t h = ::pread(fd_, head, sizeof head, 0);
    const ssize_t t =
        ::pread(fd_, tail, std::min<std::int64_t>(size_, 4), std::max<std::int64_t>(size_ - 4, 0));
    head_.assign(head, static_cast<std::size_t>(std::max<ssize_t>(h, 0)));
    // A file that holds only its byte-order mark has no line to end.
    at_line_start_ =
        ends_line(head_, std::string_view(tail, static_cast<std::size_t>(std::max<ssize_t>(t, 0))),
                  encoding) ||
        (static_cast<std::int64_t>(head_.size()) == size_ && is_mark(head_, encoding));
  }
}

FileAppend::~FileAppend() {
  if (fd_ >= 0) ::close(fd_);
}

void FileAppend::write(std::string_view bytes) {
  try {
    write_all(fd_, bytes, path_);
  } catch (...) {
    // Half a batch would be written a second time by the retry.
    if (::ftruncate(fd_, size_) != 0) {
    }
    throw;
  }
  size_ += static_cast<std::int64_t>(bytes.size());
  if (head_.size() < 4) head_.append(bytes.substr(0, 4 - head_.size()));
  if (!bytes.empty())
    at_line_start_ = ends_line(
        head_, bytes.substr(bytes.size() - std::min<std::size_t>(bytes.size(), 4)), encoding_);
}

std::string replace_csv_record(std::string_view text, std::string_view record, std::int64_t row,
                               const CsvDialect& dialect) {
  CsvReader reader(text, dialect);
  std::int64_t n = 0;
  std::size_t begin = text.size(), end = text.size();
  while (reader.next()) {
    if (++n == row) {
      begin = reader.record_begin();
      end = reader.record_end();
      break;
    }
  }
  std::string out(text.substr(0, begin));
  if (n < row) {
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
    for (std::int64_t k = n; k < row - 1; ++k) out += "\r\n";
  }
  out += record;
  out += text.substr(end);
  return out;
}

void create_csv(SheetLikeRecorder& recorder) {
  const std::string path = recorder.path().value_or("");
  refuse_link(path);
  if (fs::symlink_status(path).type() == fs::file_type::not_found) {
    ::close(open_target(path, O_WRONLY | O_CREAT));
  }
  recorder._mark_file_exists(true);
}

void get_csv_head(SheetLikeRecorder& recorder, const Value* first_row, bool is_filler) {
  const std::int64_t head_row = recorder.head_row();
  if (head_row < 1) throw std::invalid_argument("表头行号不能小于1。");
  const std::string path = recorder.path().value_or("");
  const std::string encoding = recorder.encoding();
  const CsvDialect dialect = recorder.dialect();
  check_dialect(dialect);

  bool head_line = false;
  Value head(false);
  std::string old;  // an existing short file, kept below the new head line
  const auto from_data = [&] {
    if (!first_row) return;
    Value row = *first_row;
    if (row.is_dict()) {
      Value::Items keys;
      for (const auto& [k, v] : row.entries()) keys.push_back(k);
      row = Value::list(std::move(keys));
      head_line = true;
    }
    const Value::Items items = ok_list(row);
    if (!items.empty()) head = Value::list(items);
    if (items.empty()) head_line = false;
  };

  bool write = false;
  if (recorder._file_exists() || fs::exists(path)) {
    const std::string text = read_csv_records(path, encoding, dialect, head_row);
    CsvReader reader(text, dialect);
    std::optional<std::vector<std::string>> record;
    std::int64_t n = 0;
    while (n < head_row && (record = reader.next())) ++n;
    if (n == head_row) {
      if (truthy_row(*record)) {
        Value::Items names;
        for (auto& f : *record) names.emplace_back(std::move(f));
        head = Value::list(std::move(names));
      }
    } else {
      if (is_filler && !first_row) {
        recorder._set_head(Value(false));
        return;
      }
      from_data();
      write = head_line;
      old = text;
    }
  } else {
    from_data();
    write = true;
  }

  if (write) {
    // The head line goes to record `head_row`, where the head reader and the
    // head writer look for it; rows a too short file held stay before it.
    std::string text = old;
    if (head_line) {
      std::string record;
      write_csv_record(record, head.items(), dialect);
      text = replace_csv_record(old, record, head_row, dialect);
    }
    // A file made here without a head line stays empty: the rows' first
    // write then starts it, with the byte order mark of an encoding that
    // has one, and no line end is put between the mark and the rows.
    const std::string bytes = text.empty() ? std::string() : encode_text(text, encoding);
    if (old.empty()) {
      FileAppend(path).write(bytes);
    } else {
      replace_file(path, bytes);
    }
  }
  recorder._mark_file_exists(true);
  recorder._set_head(head ? head_of(head.items()) : Value(false));
}

void align_csv(const fs::path& path, const std::string& encoding, const std::string& delimiter,
               const std::string& quotechar) {
  const CsvDialect dialect{delimiter, quotechar};
  check_dialect(dialect);
  const std::string text = decode_text(read_file(path), encoding);
  auto rows = read_csv(text, dialect, true);
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  std::string out;
  for (auto& r : rows) {
    r.resize(width);
    write_csv_record(out, r, dialect);
  }
  replace_file(path, encode_text(out, encoding));
}

std::vector<MergedRange> merged_ranges(const xlsx::Worksheet& ws) {
  std::vector<MergedRange> out;
  for (const auto& ref : ws.merged_ranges()) {
    const auto colon = ref.find(':');
    if (colon == std::string::npos) continue;  // one cell merges with nothing
    try {
      const auto a = xlsx::parse_reference(std::string_view(ref).substr(0, colon));
      const auto b = xlsx::parse_reference(std::string_view(ref).substr(colon + 1));
      out.push_back({std::min(a.first, b.first), std::min(a.second, b.second),
                     std::max(a.first, b.first), std::max(a.second, b.second), ref});
    } catch (const std::invalid_argument&) {
      // A reference no program would write covers no cell we could name.
    }
  }
  return out;
}

const MergedRange* covering_range(const std::vector<MergedRange>& ranges, std::int64_t row,
                                  int column) {
  for (const auto& m : ranges)
    if (row >= m.min_row && row <= m.max_row && column >= m.min_column && column <= m.max_column &&
        !(row == m.min_row && column == m.min_column))
      return &m;
  return nullptr;
}

std::size_t head_end(const xlsx::Worksheet& ws, std::int64_t row, std::size_t head_size) {
  std::size_t end = head_size;
  for (const auto& m : merged_ranges(ws))
    if (row >= m.min_row && row <= m.max_row)
      end = std::max(end, static_cast<std::size_t>(m.max_column));
  return end;
}

std::string sheet_title(const Value& table) {
  return table.is_text() ? table.as_text() : common::str(table);
}

void refuse_link(const fs::path& path) { refuse_unusual(path); }

std::pair<std::unique_ptr<xlsx::Workbook>, bool> get_wb(SheetLikeRecorder& recorder) {
  const std::string path = recorder.path().value_or("");
  refuse_link(path);
  std::pair<std::unique_ptr<xlsx::Workbook>, bool> out;
  if (recorder._file_exists() || fs::exists(path)) {
    out = {xlsx::Workbook::load_target(path), false};
  } else {
    out = {std::make_unique<xlsx::Workbook>(), true};
  }
  recorder._mark_file_exists(true);
  return out;
}

std::pair<xlsx::Worksheet*, bool> get_ws(xlsx::Workbook& wb, const Value& table,
                                         std::vector<std::string>& tables, bool new_file) {
  if (table.is_none()) return {&wb.active(), false};
  const std::string title = sheet_title(table);
  if (std::find(tables.begin(), tables.end(), title) != tables.end()) return {&wb[title], false};
  if (new_file) {
    xlsx::Worksheet& ws = wb.active();
    if (auto it = std::find(tables.begin(), tables.end(), ws.title()); it != tables.end())
      tables.erase(it);
    ws.set_title(title);
    tables.push_back(title);
    return {&ws, true};
  }
  xlsx::Worksheet& ws = wb.create_sheet(title);
  tables.push_back(title);
  return {&ws, true};
}

std::pair<int, bool> get_xlsx_head(SheetLikeRecorder& recorder, bool new_file, bool new_sheet,
                                   const Value& first_data, xlsx::Worksheet& ws, bool is_filler) {
  auto& heads = recorder._sheet_heads_mut();
  if (auto it = heads.find(ws.title()); it != heads.end() && !it->second.is_none())
    return {0, false};

  int begin = 0;
  bool new_head = false, head_switch = true;
  Value first = first_data;
  if (is_filler) {
    head_switch = false;
    if (first_data.is_sequence() && first_data.items().size() == 2) {
      const Value& coord = first_data.items()[0];
      const Value& payload = first_data.items()[1];
      if (coord.is_sequence() && coord.items().size() == 2 && coord.items()[0].is_none() &&
          coord.items()[1] == Value(1) && payload.is_sequence() && !payload.items().empty()) {
        head_switch = true;
        first = payload.items()[0];
      }
    }
  }
  const auto keys_or_values = [&] {
    if (!first.is_dict()) return ok_list(first, true);
    Value::Items keys;
    for (const auto& [k, v] : first.entries()) keys.push_back(k);
    return ok_list(Value::list(std::move(keys)), true);
  };

  Value head(false);
  const std::int64_t head_row = recorder.head_row();
  if (new_file || new_sheet) {
    if (head_switch) {
      head = Value::list(keys_or_values());
      if (first.is_dict()) {
        int column = 1;
        for (const auto& k : head.items()) ws.cell(1, column++, k);
      }
    }
  } else {
    bool empty = ws.max_row() == 1;
    for (int c = 1; empty && c <= ws.max_column(); ++c)
      if (const auto* cell = ws.find(1, c); cell && cell->value()) empty = false;
    if (empty) {
      if (head_switch) {
        if (!first.is_dict()) begin = 1;
        head = Value::list(keys_or_values());
        int column = 1;
        for (const auto& k : head.items()) ws.cell(1, column++, k);
        new_head = true;
      }
    } else {
      if (head_row < 1) throw std::invalid_argument("表头行号不能小于1。");
      Value::Items values;
      for (int c = 1; c <= ws.max_column(); ++c) {
        const auto* cell = ws.find(head_row, c);
        values.push_back(cell ? cell->value() : Value());
      }
      head = Value::list(std::move(values));
    }
  }
  if (head.is_list() && !head.items().empty()) {
    heads[ws.title()] = Value::list(remove_list_end_Nones(head.items()));
  } else {
    heads[ws.title()] = Value(false);
  }
  return {begin, new_head};
}

}  // namespace recorder
