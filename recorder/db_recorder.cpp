/*
 * Writes cached rows into SQLite tables and runs single statements for the caller. add_data sorts
 * rows into per-table lists. _record later opens a connection, reads the schema into a map of
 * table to columns, cuts each list into runs of equal shape and passes each run to _to_database,
 * which keeps that map current as it adds columns. The write's connection sits in conn_, and a
 * local guard closes it on every way out, so work not yet committed is dropped when something
 * throws. run_sql opens a separate connection and never touches conn_.
 */
#include "recorder/db_recorder.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/ascii.h"
#include "common/errors.h"
#include "recorder/target_file.h"
#include "recorder/tools.h"

namespace recorder {

namespace fs = std::filesystem;
using common::Value;

namespace {

// How long SQLite keeps retrying on a file locked by another connection before the call fails as
// busy.
constexpr int busy_wait_ms = 5000;

// Makes a name usable as an SQL identifier whatever characters it holds: a"b becomes "a""b", so a
// quote in the name cannot end the identifier early.
std::string quote(const std::string& name) {
  // A NUL would end the statement text inside the quotes.
  if (name.find('\0') != std::string::npos)
    throw std::invalid_argument("表名或列名不能含有NUL字符。");
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::unique_ptr<SQLite::Database> open_database(const std::string& path) {
  if (const fs::path folder = fs::path(path).parent_path(); !folder.empty())
    fs::create_directories(folder);
  // SQLite's refusal of links covers every folder of the path: a data folder
  // reached through a link (a moved home, a mounted disk) would be refused
  // whole. The folder is resolved here and only the file itself must not be
  // a link, which SQLite refuses also when one is planted after this look.
  const fs::path given(path);
  // canonical needs a folder that exists, which is why the folders are made first. A bare file
  // name has no parent and is resolved against the current directory.
  const fs::path folder = fs::canonical(given.has_parent_path() ? given.parent_path() : ".");
  const fs::path real = folder / given.filename();
  // A FIFO, a device or a socket is no database: refused before SQLite opens it.
  refuse_unusual(real);
  before_open(real.string());
  try {
    return std::make_unique<SQLite::Database>(
        real.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
        busy_wait_ms);
  } catch (const SQLite::Exception&) {
    // SQLite says only that it could not open the file: one that became a
    // link or a FIFO meanwhile is named as such.
    refuse_unusual(real);
    // Reached only when the second look found nothing unusual, so the caller gets SQLite's own
    // error.
    throw;
  }
}

// SQLite leaves autocommit mode while a transaction is open, so 0 here means one is running.
bool in_transaction(SQLite::Database& db) { return sqlite3_get_autocommit(db.getHandle()) == 0; }

// Inserts, updates, deletes and replacements run inside a transaction that a
// commit ends; other statements run at once when none is open.
void begin_before_change(SQLite::Database& db) {
  // SQLite refuses a BEGIN inside an open transaction, so the later batches of a write join the
  // one the first batch opened.
  if (!in_transaction(db)) db.exec("BEGIN");
}

// `sql` from `i` on, past white space and comments.
std::size_t skip_blank(std::string_view sql, std::size_t i) {
  // An unterminated comment runs to the end of the text, so the result is at most sql.size(),
  // which callers read as nothing left. For "-- a", a line feed, a space and "x" the result is 6,
  // the place of the x.
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      const auto end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  return i;
}

// Ignores case and wants the word to end there: "INSERT INTO t" starts with insert, "inserted"
// does not.
bool starts_with_word(std::string_view sql, std::string_view word) {
  if (!common::ascii_istarts_with(sql, word)) return false;
  return sql.size() == word.size() || !std::isalnum(static_cast<unsigned char>(sql[word.size()]));
}

// Decides whether run_sql opens a transaction first. Leading blanks and comments are skipped, so a
// commented insert is still recognised.
bool changes_rows(std::string_view sql, sqlite3_stmt* stmt) {
  const std::string_view head = sql.substr(skip_blank(sql, 0));
  for (std::string_view word : {"insert", "update", "delete", "replace"})
    if (starts_with_word(head, word)) return true;
  // WITH can lead a select as well as an insert, update or delete, so the prepared statement is
  // asked whether it writes.
  return starts_with_word(head, "with") && !sqlite3_stmt_readonly(stmt);
}

// Names the kind of a value that bind refuses; it serves the error text only.
const char* kind_name(const Value& v) {
  if (v.is_list()) return "list";
  if (v.is_tuple()) return "tuple";
  if (v.is_set()) return "set";
  if (v.is_dict()) return "dict";
  return "object";
}

// Binds one value to the parameter at `index`, which counts from 1 in SQLite. None becomes NULL,
// truth values share the integer branch, and bytes are stored as a blob rather than as text.
// Containers and other objects throw, which ends the whole write.
void bind(SQLite::Statement& stmt, int index, const Value& v) {
  if (v.is_none()) {
    stmt.bind(index);
  } else if (v.is_bool() || v.is_int()) {
    stmt.bind(index, static_cast<int64_t>(v.as_int()));
  } else if (v.is_real()) {
    stmt.bind(index, v.as_double());
  } else if (v.is_text()) {
    stmt.bind(index, v.as_text());
  } else if (v.is_bytes()) {
    const std::string& b = v.as_text();
    stmt.bind(index, b.data(), static_cast<int>(b.size()));
  } else {
    throw common::TypeError("Error binding parameter " + std::to_string(index) + ": type '" +
                            kind_name(v) + "' is not supported");
  }
}

// Turns one result column into a value by the type SQLite reports for this very row. Columns count
// from 0 here, unlike parameters. Text and blobs are copied, since SQLite's pointers hold only
// until the next step or the finalizing of the statement.
Value column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT:
      return Value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      // SQLite returns a null pointer for a blob of length zero, and a std::string must not be
      // built from null.
      return Value::bytes(
          std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    // NULL is the one type left and reads as none.
    default:
      return Value();
  }
}

// Column names are the text forms of the keys, in the mapping's own order.
std::vector<std::string> keys_of(const Value& row) {
  std::vector<std::string> keys;
  keys.reserve(row.entries().size());
  for (const auto& [k, v] : row.entries()) keys.push_back(common::str(k));
  return keys;
}

// A mapping row's shape is its key sequence, a list row's its value count.
struct Shape {
  bool map = false;
  std::vector<std::string> keys;
  std::size_t count = 0;
  // Compares all three fields, key order included: rows with keys a, b and b, a are different
  // shapes. That matters because a batch binds values by position under the column list of its
  // first row.
  bool operator==(const Shape&) const = default;
};

Shape shape_of(const Value& row) {
  if (row.is_dict()) return {true, keys_of(row), 0};
  return {false, {}, row.items().size()};
}

bool is_row(const Value& v) { return v.is_list() || v.is_tuple() || v.is_dict(); }

}  // namespace

// The type is fixed to db from the start.
DBRecorder::DBRecorder(std::optional<std::int64_t> cache_size) : BaseRecorder(cache_size) {
  _set_type("db");
}

std::unique_ptr<DBRecorder> DBRecorder::create(const fs::path& path,
                                               std::optional<std::int64_t> cache_size,
                                               const std::string& table) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<DBRecorder> rec(new DBRecorder(cache_size));
  if (!path.empty()) rec->set().path(path, table);
  return rec;
}

// Done here and not left to the base destructor: by then data_ and conn_ would be gone and virtual
// calls would no longer reach this class's overrides.
DBRecorder::~DBRecorder() { _final_record(); }

DBSetter& DBRecorder::set() {
  // call_once builds the setter a single time even when several threads ask first, and the
  // reference stays good for the recorder's lifetime.
  std::call_once(setter_once_, [&] { setter_ = std::make_unique<DBSetter>(*this); });
  return *setter_;
}

void DBRecorder::add_data(const Value& data, const Value& table) {
  // The lambda returns how many rows it cached.
  _add([&]() -> std::int64_t {
    const Value& name = table ? table : table_;
    if (!name.is_text()) throw std::runtime_error("未指定数据库表名。");
    _require_cache();
    // A single value such as 5 becomes the one-value row [5], so the code below deals with rows
    // only.
    const Value row = is_row(data) ? data : Value::list({data});

    // A linear search instead of a map keeps the tables in the order of first use. The pointer is
    // taken after any growth of data_, so it stays valid below.
    std::vector<Value>* rows = nullptr;
    for (auto& [t, r] : data_)
      if (t == name.as_text()) rows = &r;
    if (!rows) rows = &data_.emplace_back(name.as_text(), std::vector<Value>{}).second;

    // An empty list, tuple or mapping is cached as an empty list; the write later fills it with
    // none up to the table's column count.
    if (!row) {
      rows->push_back(Value::list());
      return 1;
    }
    // Only the first item decides: [1, 2] is one row, [[1, 2], [3, 4]] is two. The mapping test
    // comes first so that a mapping is never searched for rows.
    if (row.is_dict() || !is_row(row.items().front())) {
      rows->push_back(data_to_list_or_dict(before_, after_, row));
      return 1;
    }
    const bool extra = before_ || after_;
    for (const auto& item : row.items())
      rows->push_back(extra ? data_to_list_or_dict(before_, after_, item)
                            : data_to_list_or_dict_simplify(item));
    return static_cast<std::int64_t>(row.items().size());
  });
}

// The text form of a mapping from table name to its list of rows.
std::string DBRecorder::_cache_text() const {
  Value::Entries entries;
  for (const auto& [table, rows] : data_) entries.emplace_back(Value(table), Value::list(rows));
  return common::repr(Value::dict(std::move(entries)));
}

void DBRecorder::_connect(const std::string& path) {
  conn_ = open_database(path);
  // Opening creates a missing file, so from here on it exists.
  _set_file_exists(true);
}

// Runs from guard destructors, possibly while another exception is in flight, where a second one
// would end the program; errors are therefore swallowed.
void DBRecorder::_close_connection() noexcept {
  try {
    // Closing without a commit discards what the write changed.
    conn_.reset();
  } catch (...) {
  }
}

void DBRecorder::_record(const std::string& path) {
  _connect(path);
  // Declared before every statement below, so those are destroyed, and thereby finalized, before
  // the connection closes.
  struct Close {
    DBRecorder& self;
    ~Close() { self._close_connection(); }
  } close{*this};
  SQLite::Database& db = *conn_;

  Tables tables;
  {
    // Indexing the map is enough to enter a table with no columns yet; the next loop fills them
    // in.
    SQLite::Statement list(db, "select name from sqlite_master where type='table'");
    while (list.executeStep()) tables[list.getColumn(0).getString()];
  }
  for (auto& [table, columns] : tables) {
    // Field 1 of a table_info row is the column's name.
    SQLite::Statement info(db, "PRAGMA table_info(" + quote(table) + ")");
    while (info.executeStep()) columns.push_back(info.getColumn(1).getString());
  }

  for (const auto& [table, rows] : data_) {
    std::vector<Value> batch;
    Shape batch_shape;
    for (const Value& cached : rows) {
      const Shape shape = shape_of(cached);
      // A batch ends before the row that changes the shape is checked, so a
      // list row after mapping rows that added columns meets those columns.
      if (!batch.empty() && !(shape == batch_shape)) {
        _to_database(batch, table, tables);
        batch.clear();
      }
      // Padding works on a copy, so the cached row keeps its own length.
      Value row = cached;
      if (row.is_dict()) {
        if (!tables.contains(table)) {
          std::string sql = "CREATE TABLE " + quote(table) + " (";
          for (std::size_t i = 0; i < shape.keys.size(); ++i)
            sql += (i ? ", " : "") + quote(shape.keys[i]);
          db.exec(sql + ")");
          // Records the new table at once, so later rows find it and _to_database sees no columns
          // to add.
          tables[table] = shape.keys;
        }
      } else {
        const auto found = tables.find(table);
        // A list row carries no column names, so it cannot create a table; one made by an earlier
        // mapping row of this same write is enough.
        if (found == tables.end()) throw common::TypeError("新建表格首次须接收数据需为dict格式。");
        const std::size_t columns = found->second.size();
        // Too few values are filled with none, too many are refused: with three columns [1, 2]
        // becomes [1, 2, none], and a row of four throws.
        if (shape.count < columns) {
          Value::Items items = ok_list(row);
          items.resize(columns);
          row = Value::list(std::move(items));
        } else if (shape.count > columns) {
          throw std::runtime_error("数据个数大于列数（注意before和after属性）。");
        }
      }
      // The shape is the one before padding, so rows of two and of three values form separate
      // batches even when both end up with three.
      if (batch.empty()) batch_shape = shape;
      batch.push_back(std::move(row));
    }
    // The loop writes a batch only when the shape changes, so the last one is still waiting here.
    if (!batch.empty()) _to_database(batch, table, tables);
  }
  // One COMMIT covers all tables. Without inserted rows no transaction was opened, and SQLite
  // would refuse the COMMIT.
  if (in_transaction(db)) db.exec("COMMIT");
}

// Inserts one batch through a single prepared statement. The rows must share one shape, as the SQL
// is built from the first row alone.
void DBRecorder::_to_database(const std::vector<Value>& data_list, const std::string& table,
                              Tables& tables) {
  SQLite::Database& db = *conn_;
  // A reference into the shared schema map: columns added here are seen by the batches that
  // follow.
  auto& columns = tables[table];
  std::string sql;
  if (data_list.front().is_dict()) {
    const auto keys = keys_of(data_list.front());
    for (const auto& key : keys) {
      if (std::find(columns.begin(), columns.end(), key) != columns.end()) continue;
      db.exec("ALTER TABLE " + quote(table) + " ADD COLUMN " + quote(key));
      // SQLite appends an added column at the end, so the list stays in table order, on which
      // unnamed list rows depend.
      columns.push_back(key);
    }
    sql = "INSERT INTO " + quote(table) + " (";
    std::string marks;
    // Keys a and b give ("a", "b") VALUES (?, ?).
    for (std::size_t i = 0; i < keys.size(); ++i) {
      sql += (i ? ", " : "") + quote(keys[i]);
      marks += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
  } else {
    std::string marks;
    // One mark per column of the table, matching the length to which _record padded the rows.
    for (std::size_t i = 0; i < columns.size(); ++i) marks += i ? ", ?" : "?";
    sql = "INSERT INTO " + quote(table) + " VALUES (" + marks + ")";
  }

  // Prepared after the ALTER statements, because it names the columns they add.
  SQLite::Statement insert(db, sql);
  begin_before_change(db);
  for (const Value& row : data_list) {
    if (row.is_dict()) {
      const auto values = ok_list(row);
      for (std::size_t i = 0; i < values.size(); ++i)
        bind(insert, static_cast<int>(i + 1), values[i]);
    } else {
      const auto& values = row.items();
      for (std::size_t i = 0; i < values.size(); ++i)
        bind(insert, static_cast<int>(i + 1), values[i]);
    }
    insert.exec();
    // A statement that has run must be reset before it can take new values.
    insert.reset();
    insert.clearBindings();
  }
}

Value DBRecorder::run_sql(const std::string& sql, bool single, bool commit) {
  const auto target = path();
  if (!target || target->empty()) throw std::invalid_argument("保存路径为空。");
  // A connection of its own: a write on another thread keeps its own.
  const auto db = open_database(*target);
  _set_file_exists(true);

  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // Compiles the first statement only and leaves `tail` at the text after it.
  const int rc =
      sqlite3_prepare_v2(db->getHandle(), sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
  // Declared after `db`, so on every exit the statement is finalized before its connection closes.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) throw SQLite::Exception(db->getHandle(), rc);
  const std::size_t used = static_cast<std::size_t>(tail - sql.c_str());
  // Blanks, comments and extra semicolons may follow: "SELECT 1; -- x" passes, "SELECT 1; SELECT
  // 2" throws. The check comes before the first step, so a refused text has run nothing.
  if (std::string_view rest(sql.c_str() + used, sql.size() - used);
      skip_blank(rest, 0) != rest.size()) {
    std::size_t i = 0;
    while ((i = skip_blank(rest, i)) < rest.size() && rest[i] == ';') ++i;
    if (i != rest.size())
      throw std::invalid_argument("You can only execute one statement at a time.");
  }

  Value::Items rows;
  // Empty text or a mere comment compiles to no statement and gives none, or an empty list when
  // not `single`.
  if (stmt) {
    if (changes_rows(sql, stmt.get())) begin_before_change(*db);
    const int columns = sqlite3_column_count(stmt.get());
    for (;;) {
      const int step = sqlite3_step(stmt.get());
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) throw SQLite::Exception(db->getHandle(), step);
      Value::Items row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int i = 0; i < columns; ++i) row.push_back(column_value(stmt.get(), i));
      rows.push_back(Value::tuple(std::move(row)));
      // The remaining rows are never fetched.
      if (single) break;
    }
    // Finalized before the COMMIT, which SQLite refuses while a writing statement is still in
    // progress.
    stmt.reset();
  }
  // Without `commit` an open transaction is rolled back as the connection closes on return.
  if (commit && in_transaction(*db)) db->exec("COMMIT");
  if (single) return rows.empty() ? Value() : rows.front();
  return Value::list(std::move(rows));
}

// Opening the new path at once creates the file and lets its schema name the default table. The
// write lock keeps conn_ from being shared with a running write.
void DBRecorder::_switch_database(const fs::path& path, const std::string& table) {
  _with_write_lock([&] {
    _switch_path(path);
    _close_connection();
    _connect(*this->path());
    struct Close {
      DBRecorder& self;
      ~Close() { self._close_connection(); }
    } close{*this};
    // Stays none when no table is given and the file has none; add_data then needs a table of its
    // own.
    Value first;
    if (!table.empty()) {
      first = Value(table);
    } else {
      SQLite::Statement list(*conn_, "select name from sqlite_master where type='table'");
      if (list.executeStep()) first = Value(list.getColumn(0).getString());
    }
    // Held only for the assignment, so adders do not wait for the database read above.
    std::lock_guard lock(cache_mutex_);
    table_ = std::move(first);
  });
}

}  // namespace recorder
