// The recorder of rows into the tables of an SQLite file. Rows wait in the
// cache grouped by table; a write reads the file's schema, makes missing
// tables from the keys of mapping rows, adds columns for new keys and inserts
// each run of same-shaped rows as one batch, all committed once on a
// connection that lives only for that write.
//
// Table and column names are always quoted identifiers and values always bound
// parameters. `run_sql` runs one statement of the caller's as given, on a
// connection of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value.h"
#include "recorder/base.h"
#include "recorder/setter.h"

namespace SQLite {
class Database;
}

namespace recorder {

class DBRecorder final : public BaseRecorder {
 public:
  static constexpr std::string_view _SUPPORTS[] = {"db"};
  // Rows by table, tables in the order of their first use.
  using Cache = std::vector<std::pair<std::string, std::vector<common::Value>>>;

  // A recorder of the database file `path` (none when empty), writing every
  // `cache_size` rows (1000 when none), with `table` as its default table
  // when not empty, else the file's first table. Made with a path, the file
  // and its folders exist at once.
  static std::unique_ptr<DBRecorder> create(const std::filesystem::path& path = {},
                                            std::optional<std::int64_t> cache_size = {},
                                            const std::string& table = {});
  ~DBRecorder() override;

  DBSetter& set();

  // Caches `data` for `table` (when truthy), else for the default table; a
  // table that is no text throws std::runtime_error "未指定数据库表名。".
  // `data` is one value (a one-value row), one row (a mapping, or a list or
  // tuple whose first item is no row) or a list or tuple of rows; an empty
  // one is one empty row. Rows get the before and after values around them.
  void add_data(const common::Value& data, const common::Value& table = {});

  // Runs the one statement `sql` and returns its first result row (a tuple,
  // none without rows) when `single`, else a list of all rows. An insert,
  // update, delete or replace opens a transaction, which only `commit`
  // keeps. More than one statement throws std::invalid_argument; database
  // errors pass as SQLite::Exception (a std::runtime_error).
  common::Value run_sql(const std::string& sql, bool single = true, bool commit = false);

  // The live cache; read it only while no other thread adds or writes.
  const Cache& data() const { return data_; }

 private:
  friend class DBSetter;
  using Tables = std::map<std::string, std::vector<std::string>>;

  explicit DBRecorder(std::optional<std::int64_t> cache_size);

  bool _cache_empty() const override { return data_.empty(); }
  void _cache_clear() override { data_.clear(); }
  void _cache_reset() override { data_.clear(); }
  std::string _cache_text() const override;
  void _record(const std::string& path) override;

  // The write's connection; both run with the write lock held.
  void _connect(const std::string& path);
  void _close_connection() noexcept;
  void _to_database(const std::vector<common::Value>& data_list, const std::string& table,
                    Tables& tables);
  // The database path switch of DBSetter, under the write lock.
  void _switch_database(const std::filesystem::path& path, const std::string& table);

  Cache data_;  // guarded by cache_mutex_, the writer's while adders pause
  std::unique_ptr<SQLite::Database> conn_;  // only during a write or a path switch

  std::once_flag setter_once_;
  std::unique_ptr<DBSetter> setter_;
};

}  // namespace recorder
