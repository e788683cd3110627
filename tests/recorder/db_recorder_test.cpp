/*
 * Drives the SQLite recorder on real files and reads the results back through separate
 * connections, so a check on the file sees committed data alone. Rows go into a queue by add_data
 * and reach the file by record, by a full cache, by a path switch or by the destructor. A failed
 * write keeps its rows queued, so the tests that provoke one clear the queue before the recorder
 * goes out of scope. The rest covers run_sql, default tables, quoting and waiting on locks.
 */
#include "recorder/db_recorder.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/errors.h"
#include "tests/support/locale.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using common::Value;
using recorder::DBRecorder;

// The rows of `sql` on the file, read with SQLite itself, as text forms.
std::vector<std::string> query(const fs::path& db, const std::string& sql) {
  // Opening read-only creates nothing, so a missing database throws here instead of reading as an
  // empty one. The connection closes on return and leaves no lock behind for the recorder's next
  // write.
  SQLite::Database conn(db.string(), SQLite::OPEN_READONLY);
  SQLite::Statement stmt(conn, sql);
  std::vector<std::string> rows;
  while (stmt.executeStep()) {
    Value::Items row;
    for (int i = 0; i < stmt.getColumnCount(); ++i) {
      // The branches follow the type SQLite stored in this very cell, not a declared column type.
      // Blobs stay apart from text, so that a test can tell b'x' from 'x'.
      const auto col = stmt.getColumn(i);
      if (col.isNull())
        row.emplace_back();
      else if (col.isInteger())
        row.emplace_back(col.getInt64());
      else if (col.isFloat())
        row.emplace_back(col.getDouble());
      else if (col.isBlob())
        row.push_back(Value::bytes(col.getString()));
      else
        row.emplace_back(col.getString());
    }
    // A row of one column prints with the tuple's trailing comma, as in "(1,)".
    rows.push_back(common::repr(Value::tuple(std::move(row))));
  }
  return rows;
}

std::vector<std::string> columns(const fs::path& db, const std::string& table) {
  std::vector<std::string> out;
  SQLite::Database conn(db.string(), SQLite::OPEN_READONLY);
  SQLite::Statement stmt(conn, "select name from pragma_table_info(?)");
  stmt.bind(1, table);
  while (stmt.executeStep()) out.push_back(stmt.getColumn(0).getString());
  return out;
}

// A file that cannot be opened gives an empty string, so a check for non-empty text also shows
// that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecorderDatabase : public testing::Test {
 protected:
  // Must stay declared before db, whose initializer reads its path.
  testing_support::WorkDir work;
  fs::path db = work.path() / "data" / "rows.db";

  // With the default cache of 0, rows stay queued until record is called, which lets a test look
  // at the queue first. Pass another size to test automatic writes.
  std::unique_ptr<DBRecorder> make(const std::string& table = "t",
                                   std::optional<std::int64_t> cache = 0) {
    auto rec = DBRecorder::create(db, cache, table);
    rec->set().show_msg(false);
    return rec;
  }
  static Value map(Value::Entries e) { return Value::dict(std::move(e)); }
};

TEST_F(RecorderDatabase, MapRowsMakeTheTableNewKeysAddColumnsShortListsArePadded) {
  auto rec = make();
  EXPECT_TRUE(fs::exists(db));  // made with its folder at once
  EXPECT_EQ(rec->type(), "db");
  rec->add_data(map({{"a", 1}, {"b", "x"}}));
  // This row lacks b and brings c, so the table has to grow while the row itself gets a null in b.
  rec->add_data(map({{"a", 2}, {"c", 3.5}}));
  // Follows a mapping batch that adds a column: checked against a, b, c.
  rec->add_data(Value::list({7, "y", 1.5}));
  rec->add_data(Value::list({9}));
  // An empty list is still one row: it is counted below and stored with nulls in all three
  // columns.
  rec->add_data(Value::list());
  EXPECT_EQ(rec->_data_count(), 5);
  rec->record();
  EXPECT_EQ(columns(db, "t"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(query(db, "select * from t order by rowid"),
            (std::vector<std::string>{"(1, 'x', None)", "(2, None, 3.5)", "(7, 'y', 1.5)",
                                      "(9, None, None)", "(None, None, None)"}));
  // A successful write empties the queue and resets the count.
  EXPECT_EQ(rec->_data_count(), 0);
  EXPECT_TRUE(rec->data().empty());
}

TEST_F(RecorderDatabase, AFailedWriteCommitsNothingButKeepsTablesMadeBeforeItsFirstInsert) {
  // Each case fails on its last row. Where a mapping row comes first, the table is made from its
  // keys before the failure, so the columns survive while the mapping row's own insert is rolled
  // back.
  const struct {
    const char* what;
    std::vector<Value> rows;
    const char* message;
  } cases[] = {
      {"a list row longer than the table",
       {Value::dict({{"k", 1}, {"m", 2}}), Value::list({1, 2, 3})},
       "数据个数大于列数（注意before和after属性）。"},
      {"a list row for a table no mapping row made",
       {Value::list({1})},
       "新建表格首次须接收数据需为dict格式。"},
      {"a list value in a full-length list row",
       {Value::dict({{"k", 1}, {"m", 2}}), Value::list({1, Value::list({2})})},
       "Error binding parameter 2: type 'list' is not supported"},
  };
  for (const auto& c : cases) {
    fs::remove(db);
    // A file left by the previous case would satisfy the check for saved rows even if this case
    // saved none.
    fs::remove("failed_data.txt");
    auto rec = make();
    for (const auto& row : c.rows) rec->add_data(row);
    testing::internal::CaptureStdout();
    try {
      rec->record();
      // A non-fatal failure lets the loop go on to take back the captured output. gtest allows one
      // stdout capture at a time, so leaving it open would break the next case.
      ADD_FAILURE() << c.what;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
    // This notice is printed although make switched messages off.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "保存失败的数据已保存到failed_data.txt。\n");
    EXPECT_FALSE(read_file("failed_data.txt").empty());
    if (c.rows.front().is_dict()) {
      EXPECT_EQ(columns(db, "t"), (std::vector<std::string>{"k", "m"})) << c.what;
      EXPECT_TRUE(query(db, "select * from t").empty()) << c.what;
    } else {
      // Without a mapping row there are no column names to build from, so the file holds no table
      // at all.
      EXPECT_TRUE(query(db, "select name from sqlite_master").empty()) << c.what;
    }
    // The rows of a failed write stay queued, the ones before the bad row included.
    EXPECT_EQ(rec->data().front().second.size(), c.rows.size()) << c.what;
    // The destructor writes whatever is queued, so without this the same failing write would run
    // again at the end of the pass.
    rec->clear();
  }

  // A write into an existing table commits nothing when a later row fails.
  fs::remove(db);
  auto rec = make();
  rec->add_data(map({{"k", 1}}));
  rec->record();
  rec->add_data(map({{"k", 2}}));
  // SQLite compares column names without regard to letter case, so K cannot stand beside k.
  rec->add_data(map({{"K", 3}}));  // the same name in another letter case
  testing::internal::CaptureStdout();
  EXPECT_THROW(rec->record(), SQLite::Exception);
  testing::internal::GetCapturedStdout();
  // The row with 2 was queued ahead of the failing one and must not show up either.
  EXPECT_EQ(query(db, "select * from t"), std::vector<std::string>{"(1,)"});
  rec->clear();
}

TEST_F(RecorderDatabase, NamesAndValuesNeverBecomeStatementText) {
  // Quotes in the name have to be doubled when it is used as an identifier. Pasted in raw, the
  // name would end early and its tail would drop table t.
  const std::string table = "my \"table\"; drop table t; --";
  const std::string column = "col \"1\" x";
  auto rec = make(table);
  // Table t exists as the victim: the last check of this test finds its row only if neither name
  // nor value ran as SQL.
  rec->add_data(map({{"plain", 0}}), "t");
  rec->add_data(map({{column, "'); drop table t; --"}, {"blob", Value::bytes("b\0c")}}));
  // The explicit length keeps the leading zero byte, which a plain C string would end at.
  rec->add_data(Value::list({"full", Value::bytes(std::string("\0\1", 2))}));
  rec->record();
  EXPECT_EQ(columns(db, table), (std::vector<std::string>{column, "blob"}));
  // Mapping values are cleaned (bytes become their text form); a full-length
  // list row is bound as it stands.
  EXPECT_EQ(query(db, "select * from \"my \"\"table\"\"; drop table t; --\" order by rowid"),
            (std::vector<std::string>{"(\"'); drop table t; --\", \"b'b'\")",
                                      "('full', b'\\x00\\x01')"}));
  EXPECT_EQ(query(db, "select * from t"), std::vector<std::string>{"(0,)"});
}

TEST_F(RecorderDatabase, RowShapesBatchesAndCounts) {
  auto rec = make("t", 3);
  rec->add_data(map({{"a", 1}, {"b", 2}}));
  rec->add_data(map({{"b", 3}, {"a", 4}}));  // same keys, other order: its own batch
  // Two rows are below the cache size of 3, so not even the table has been made.
  EXPECT_TRUE(query(db, "select name from sqlite_master").empty());
  rec->add_data(Value::list({Value::list({5, 6}), map({{"b", 7}})}));  // two rows: 4 >= 3
  // Values are placed by key, so the mapping given as b, a still lands as (4, 3). The mapping
  // without a leaves a null there.
  EXPECT_EQ(query(db, "select a, b from t order by rowid"),
            (std::vector<std::string>{"(1, 2)", "(4, 3)", "(5, 6)", "(None, 7)"}));

  rec->set().cache_size(0);
  // A scalar is a row of one item and is padded like a short list, giving (8, None). The None
  // added next gives a row of nulls.
  rec->add_data(Value(8));
  rec->add_data(Value());
  rec->add_data(Value::list({"v", 9}));  // one row: its first item is no row
  // SQLite has no list or mapping type, so inside a mapping row such values are stored as their
  // text form, here '[1]'.
  rec->add_data(map({{"a", "w"}, {"b", Value::list({1})}}));
  rec->add_data(map({{"a", map({{"k", 1}})}}));
  EXPECT_EQ(rec->_data_count(), 5);
  rec->record();
  // Row ids 1 to 4 belong to the first write.
  EXPECT_EQ(query(db, "select a, b from t where rowid > 4 order by rowid"),
            (std::vector<std::string>{"(8, None)", "(None, None)", "('v', 9)", "('w', '[1]')",
                                      "(\"{'k': 1}\", None)"}));
}

TEST_F(RecorderDatabase, BeforeAndAfterValuesShapeEveryRow) {
  auto rec = make();
  // Before and after are joined to a row when it is added, not when it is written: this row keeps
  // them although both settings change before record runs.
  rec->set().before(Value::dict({{"src", "web"}})).after(Value::dict({{"n", 0}}));
  rec->add_data(map({{"a", 1}, {"n", 5}}));  // the after value wins on its key
  rec->set().before(Value::tuple({"x"})).after(Value());
  rec->add_data(Value::list({2, 3}));
  // Each inner list is a row and gets its own leading x, so (x, 4) is then padded to the three
  // columns.
  rec->add_data(Value::list({Value::list({4}), Value::list({5})}));
  rec->record();
  EXPECT_EQ(columns(db, "t"), (std::vector<std::string>{"src", "a", "n"}));
  EXPECT_EQ(query(db, "select * from t order by rowid"),
            (std::vector<std::string>{"('web', 1, 0)", "('x', 2, 3)", "('x', 4, None)",
                                      "('x', 5, None)"}));
}

TEST_F(RecorderDatabase, TheTableToAddTo) {
  auto none = make("");
  EXPECT_TRUE(none->table().is_none());
  try {
    none->add_data(Value(1));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "未指定数据库表名。");
  }
  auto rec = make("t");
  EXPECT_THROW(rec->add_data(Value(1), Value(true)), std::runtime_error);
  EXPECT_THROW(rec->add_data(Value(1), Value(5)), std::runtime_error);
  // The list holds no items but still queues one row, as the count below shows. The two refused
  // calls above added nothing.
  rec->add_data(Value::list({}), Value(0));  // a falsy table falls back to the default
  EXPECT_EQ(rec->data().front().first, "t");
  EXPECT_EQ(rec->_data_count(), 1);
  // No mapping row has made table t, so writing this list row from the destructor would fail.
  rec->clear();

  // A recorder without a path has no default table and caches nothing.
  auto unset = DBRecorder::create({}, {}, "t");
  EXPECT_TRUE(unset->table().is_none());
  EXPECT_THROW(unset->add_data(Value(1), "t"), std::runtime_error);
  EXPECT_EQ(unset->_data_count(), 0);
}

TEST_F(RecorderDatabase, TheDefaultTableOfAnExistingFile) {
  // SQLite creates a missing file but not its folder.
  fs::create_directories(db.parent_path());
  {
    SQLite::Database conn(db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    conn.exec("create table first (x); create table second (y)");
  }
  EXPECT_EQ(DBRecorder::create(db)->table(), Value("first"));
  // A name given by the caller wins over the first table in the file and need not exist there yet.
  EXPECT_EQ(DBRecorder::create(db, {}, "mine")->table(), Value("mine"));
  EXPECT_TRUE(DBRecorder::create(work.path() / "new" / "empty.db")->table().is_none());
  EXPECT_TRUE(fs::exists(work.path() / "new" / "empty.db"));
}

TEST_F(RecorderDatabase, APathSwitchWritesTheOldDatabaseFirst) {
  auto rec = make();
  rec->add_data(map({{"a", 1}}));
  const fs::path next = work.path() / "other" / "next.db";
  // Changing the path writes the queued row without a call to record, and it must go to the old
  // file.
  rec->set().path(next);
  EXPECT_EQ(query(db, "select * from t"), std::vector<std::string>{"(1,)"});
  EXPECT_TRUE(fs::exists(next));
  // The default table does not carry over to the new file, which is why the next add_data names
  // its table.
  EXPECT_TRUE(rec->table().is_none());
  EXPECT_TRUE(rec->data().empty());
  rec->add_data(map({{"b", 2}}), "u");
  rec->record();
  EXPECT_EQ(query(next, "select * from u"), std::vector<std::string>{"(2,)"});
  // No connection stays open: another one may take the file exclusively.
  SQLite::Database other(next.string(), SQLite::OPEN_READWRITE);
  // An open lock on the file would make this statement throw and fail the test.
  other.exec("BEGIN EXCLUSIVE");
  other.exec("COMMIT");
}

TEST_F(RecorderDatabase, RunSql) {
  auto rec = make();
  rec->add_data(map({{"a", 1}, {"b", "x"}}));
  rec->add_data(map({{"a", 2}, {"b", "y"}}));
  rec->record();

  // By default the result is the first row alone, or None when there is none. Passing false as the
  // second argument gives a list of all rows, which may be empty.
  EXPECT_EQ(common::repr(rec->run_sql("select a, b from t order by a")), "(1, 'x')");
  EXPECT_TRUE(rec->run_sql("select a from t where a > 5").is_none());
  EXPECT_EQ(common::repr(rec->run_sql("select a from t order by a", false)), "[(1,), (2,)]");
  EXPECT_EQ(common::repr(rec->run_sql("select a from t where a > 5", false)), "[]");
  // A leading comment and a trailing semicolon do not make this more than one statement.
  EXPECT_EQ(common::repr(rec->run_sql("  -- count\n select count(*) from t;  ")), "(2,)");

  // Changes without commit are discarded; a table made by it stays.
  rec->run_sql("insert into t values (3, 'z')");
  rec->run_sql("update t set b = 'changed'");
  rec->run_sql("delete from t");
  rec->run_sql("create table made (x)");
  EXPECT_EQ(query(db, "select a, b from t order by a"),
            (std::vector<std::string>{"(1, 'x')", "(2, 'y')"}));
  EXPECT_EQ(columns(db, "made"), std::vector<std::string>{"x"});

  // The third argument commits the change.
  rec->run_sql("insert into t values (3, 'z')", true, true);
  EXPECT_EQ(query(db, "select count(*) from t"), std::vector<std::string>{"(3,)"});

  EXPECT_THROW(rec->run_sql("select 1; select 2"), std::invalid_argument);
  EXPECT_THROW(rec->run_sql("insert into t values (4, 'w'); delete from t", true, true),
               std::invalid_argument);
  // Still three rows: the text with two statements was refused before its insert could take
  // effect, although a commit was asked for.
  EXPECT_EQ(query(db, "select count(*) from t"), std::vector<std::string>{"(3,)"});
  EXPECT_THROW(rec->run_sql("select * from missing"), SQLite::Exception);

  auto unset = DBRecorder::create();
  // Without a path this is an invalid_argument, whereas add_data throws a runtime_error.
  EXPECT_THROW(unset->run_sql("select 1"), std::invalid_argument);
}

// The program runs under the user's locale, whose case rules must not reach
// SQL keywords: Turkish has no single-byte lower case of "I", so C's tolower
// leaves "INSERT" a word that opens no transaction, and the change stays.
TEST_F(RecorderDatabase, KeywordsInCapitalsOpenTheirTransactionUnderATurkishLocale) {
  testing_support::CtypeLocale turkish("tr_TR", "UTF-8");
  if (!turkish.active()) GTEST_SKIP() << turkish.why();
  auto rec = make();
  rec->add_data(map({{"a", 1}}));
  rec->record();
  rec->run_sql("INSERT INTO t VALUES (2)");
  // Here the first word is WITH, so looking for INSERT at the start would not recognize the
  // statement as a change.
  rec->run_sql("WITH n(x) AS (SELECT 3) INSERT INTO t SELECT x FROM n");
  EXPECT_EQ(query(db, "select a from t"), std::vector<std::string>{"(1,)"});
}

TEST_F(RecorderDatabase, AWriteWaitsForALockThatAnotherConnectionHolds) {
  auto rec = make();
  rec->add_data(map({{"a", 1}}));
  rec->record();
  SQLite::Database other(db.string(), SQLite::OPEN_READWRITE);
  // An exclusive lock keeps the recorder from writing until the thread below commits.
  other.exec("BEGIN EXCLUSIVE");
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    other.exec("COMMIT");
  });
  rec->add_data(map({{"a", 2}}));
  // The macro also keeps an exception from skipping the join, since destroying a joinable thread
  // ends the program.
  EXPECT_NO_THROW(rec->record());
  // The thread uses the connection by reference, so it must finish before that goes out of scope.
  holder.join();
  EXPECT_EQ(query(db, "select a from t order by a"), (std::vector<std::string>{"(1,)", "(2,)"}));
}

TEST_F(RecorderDatabase, TheDestructorWritesWhatIsLeft) {
  {
    auto rec = make();
    // The closing brace runs the destructor, so the query after it sees the finished write.
    rec->add_data(map({{"last", "row"}}));
  }
  EXPECT_EQ(query(db, "select * from t"), std::vector<std::string>{"('row',)"});
}

}  // namespace
