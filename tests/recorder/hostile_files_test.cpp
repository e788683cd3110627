// Targets a hostile folder holds: links planted at the target or swapped in
// after a look, FIFOs, devices and sockets at it, a folder reached through a
// link, names at the file system's limit, a disk that takes only part of a
// write.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "common/errors.h"
#include "recorder/byte_recorder.h"
#include "recorder/db_recorder.h"
#include "recorder/filler.h"
#include "recorder/recorder.h"
#include "recorder/sheet_tools.h"
#include "recorder/target_file.h"
#include "recorder/xlsx/workbook.h"
#include "tests/recorder/rows_support.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using common::Value;
using recorder::ByteRecorder;
using recorder::DBRecorder;
using recorder::Filler;
using recorder::Recorder;
using rows_testing::slurp;
using rows_testing::spit;
using testing_support::WorkDir;

Value L(Value::Items items) { return Value::list(std::move(items)); }
Value D(Value::Entries entries) { return Value::dict(std::move(entries)); }

std::shared_ptr<Recorder> recorder_of(const fs::path& path) {
  std::shared_ptr<Recorder> rec = Recorder::create(path, 0);
  rec->set().show_msg(false);
  return rec;
}

// A write that is expected to fail, with the failure notice kept off the
// test's output; the error, or none when the write went through.
std::optional<fs::filesystem_error> failure_of(const std::function<void()>& write) {
  testing::internal::CaptureStdout();
  std::optional<fs::filesystem_error> error;
  try {
    write();
  } catch (const fs::filesystem_error& e) {
    error = e;
  } catch (const std::exception& e) {
    error = fs::filesystem_error(e.what(), std::error_code());
  }
  testing::internal::GetCapturedStdout();
  return error;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One writer of the recorder package, set up on `target`: `write` runs its
// write; `rows` tells whether the write carries rows that a failure keeps.
struct Writer {
  std::function<void()> write;
  bool rows = true;
};

struct WriterCase {
  const char* name;
  const char* suffix;
  std::function<Writer(const fs::path&)> make;
};

// Each writer's rows hold the text "kept-row", which a retry must write.
std::vector<WriterCase> link_writers() {
  const auto adding = [](const char* suffix) {
    return WriterCase{suffix, suffix, [](const fs::path& target) {
                        auto rec = recorder_of(target);
                        rec->add_data(L({"kept-row", 1}));
                        return Writer{[rec] { rec->record(); }};
                      }};
  };
  return {
      adding(".csv"),
      adding(".txt"),
      adding(".jsonl"),
      adding(".json"),
      {"csv with a head given", ".csv",
       [](const fs::path& target) {
         auto rec = recorder_of(target);
         rec->set().head(L({"id", "n"}), {}, false);
         rec->add_data(L({"kept-row", 1}));
         return Writer{[rec] { rec->record(); }};
       }},
      {"csv head written to the file", ".csv",
       [](const fs::path& target) {
         auto rec = recorder_of(target);
         return Writer{[rec] { rec->set().head(L({"kept-row", "n"})); }, false};
       }},
      {"filler", ".csv",
       [](const fs::path& target) {
         std::shared_ptr<Filler> f = Filler::create({.path = target, .cache_size = 0});
         f->set().show_msg(false);
         f->add_data("kept-row", "A2");
         return Writer{[f] { f->record(); }};
       }},
      {"align_csv", ".csv",
       [](const fs::path& target) {
         return Writer{[target] { recorder::align_csv(target); }, false};
       }},
      adding(".xlsx"),
      {"xlsx head written to the file", ".xlsx",
       [](const fs::path& target) {
         auto rec = recorder_of(target);
         return Writer{[rec] { rec->set().head(L({"kept-row", "n"})); }, false};
       }},
      {"filler on a workbook", ".xlsx",
       [](const fs::path& target) {
         std::shared_ptr<Filler> f = Filler::create({.path = target, .cache_size = 0});
         f->set().show_msg(false);
         f->add_data("kept-row", "A2");
         return Writer{[f] { f->record(); }};
       }},
      {"bytes", ".bin",
       [](const fs::path& target) {
         std::shared_ptr<ByteRecorder> rec = ByteRecorder::create(target, 0);
         rec->set().show_msg(false);
         rec->add_data("kept-row");
         // Its failure notice names lengths, not the bytes.
         return Writer{[rec] { rec->record(); }, false};
       }},
      {"database made on the link", ".db",
       [](const fs::path& target) {
         return Writer{[target] {
                         auto rec = DBRecorder::create(target, 0, "t");
                         rec->set().show_msg(false);
                         rec->add_data(D({{"a", "kept-row"}}));
                         rec->record();
                       },
                       false};
       }},
      {"database whose file became a link", ".db",
       [](const fs::path& target) {
         const fs::path points_to = fs::read_symlink(target);
         fs::remove(target);
         std::shared_ptr<DBRecorder> rec = DBRecorder::create(target, 0, "t");
         rec->set().show_msg(false);
         fs::remove(target);
         fs::create_symlink(points_to, target);
         rec->add_data(D({{"a", "kept-row"}}));
         return Writer{[rec] { rec->record(); }};
       }},
  };
}

// A file of the writer's own kind at `path`, so that a writer that followed
// a link would take it in.
void plant(const fs::path& path, const std::string& suffix) {
  if (suffix == ".json") {
    spit(path, "[[\"victim\"]]");
  } else if (suffix == ".xlsx") {
    xlsx::Workbook wb;
    wb.active().cell(1, 1, "victim");
    wb.save(path);
  } else if (suffix == ".db") {
    auto rec = DBRecorder::create(path, 0, "t");
    rec->add_data(D({{"a", "victim"}}));
    rec->record();
  } else {
    spit(path, "victim\r\n");
  }
}

bool holds(const fs::path& path, const std::string& text) {
  if (path.extension() != ".xlsx") return slurp(path).find(text) != std::string::npos;
  auto wb = xlsx::Workbook::load(path);
  const xlsx::Worksheet& ws = wb->active();
  for (std::int64_t r = 1; r <= ws.max_row(); ++r)
    for (int c = 1; c <= ws.max_column(); ++c)
      if (const auto* cell = ws.find(r, c); cell && cell->value() == Value(text)) return true;
  return false;
}

// A link at the target, to a file outside the folder or to nothing, is never
// followed: the write fails naming the link, the rows go to the failed data,
// link and target stay as they were, and a retry once the link is gone
// writes the rows.
TEST(RecorderLinks, EveryWriterRefusesALinkAtItsTarget) {
  for (const bool dangling : {false, true}) {
    for (const auto& c : link_writers()) {
      SCOPED_TRACE(std::string(c.name) + (dangling ? ", dangling link" : ", planted link"));
      WorkDir dir;
      const fs::path folder = dir.path() / "folder", outside = dir.path() / "outside";
      fs::create_directories(folder);
      fs::create_directories(outside);
      const fs::path victim = outside / ("victim"s + c.suffix);
      if (!dangling) plant(victim, c.suffix);
      const std::string victim_bytes = dangling ? "" : slurp(victim);
      const fs::path link = folder / ("rows"s + c.suffix);
      fs::create_symlink(victim, link);
      Writer w = c.make(link);

      const auto error = failure_of(w.write);
      if (!error) {
        ADD_FAILURE() << "the write went through the link";
        continue;
      }
      EXPECT_EQ(error->code(), std::errc::too_many_symbolic_link_levels) << error->what();
      EXPECT_EQ(error->path1(), link) << error->what();
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), victim);
      if (dangling) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
      } else {
        EXPECT_EQ(slurp(victim), victim_bytes);
      }
      EXPECT_EQ(names_in(folder), std::vector<std::string>{link.filename().string()});
      EXPECT_EQ(names_in(outside), dangling ? std::vector<std::string>{}
                                            : std::vector<std::string>{victim.filename().string()});
      if (w.rows) {
        EXPECT_NE(slurp("failed_data.txt").find("kept-row"), std::string::npos);
      }

      fs::remove(link);
      if (c.name == "align_csv"s) spit(link, "kept-row\r\n");
      w.write();
      EXPECT_TRUE(holds(link, "kept-row"));
    }
  }
}

// The writers of the link table that take a target of any kind: the
// database case that turns its own file into a link is left out.
std::vector<WriterCase> target_writers() {
  std::vector<WriterCase> out;
  for (auto& c : link_writers())
    if (c.name != "database whose file became a link"s) out.push_back(std::move(c));
  return out;
}

// Whatever a write had to start from: align_csv rewrites a file that exists.
void prepare(const WriterCase& c, const fs::path& target) {
  if (c.name == "align_csv"s) spit(target, "kept-row\r\n");
}

// A data folder reached through a link (a moved home, a mounted disk) is
// written through by every writer, as Python's csv and sqlite3 write there.
TEST(RecorderTargets, EveryWriterWritesIntoALinkedFolder) {
  for (const auto& c : target_writers()) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const fs::path real = dir.path() / "disk" / "data", linked = dir.path() / "data";
    fs::create_directories(real);
    fs::create_directory_symlink(real, linked);
    const fs::path target = linked / ("rows"s + c.suffix);
    prepare(c, target);
    Writer w = c.make(target);
    const auto error = failure_of(w.write);
    ASSERT_FALSE(error.has_value()) << error->what();
    EXPECT_TRUE(holds(real / target.filename(), "kept-row"));
    EXPECT_TRUE(fs::is_symlink(linked));
  }
}

// A socket at `path`, bound by this process; -1 when the path is too long.
int bind_socket(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof addr.sun_path) return -1;
  std::strcpy(addr.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A FIFO, a device or a socket at the target is refused before anything is
// written, with an error naming it: a FIFO would swallow the rows or block
// the write for ever, a device take them. The rows go to the failed data,
// the target stays what it was, and a retry once it is gone writes them.
TEST(RecorderTargets, EveryWriterRefusesATargetThatIsNoRegularFile) {
  struct Kind {
    const char* name;
    const char* said;  // as the error names it
    std::function<bool(const fs::path&)> make;
    std::function<bool(const fs::path&)> is;
  };
  int socket_fd = -1;
  const Kind kinds[] = {
      {"FIFO", "a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       [](const fs::path& p) { return fs::is_fifo(p); }},
      {"character device", "a character device",
       // The null device, which takes every byte and keeps none.
       [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       [](const fs::path& p) { return fs::is_character_file(p); }},
      {"socket", "a socket", [&](const fs::path& p) { return (socket_fd = bind_socket(p)) >= 0; },
       [](const fs::path& p) { return fs::is_socket(p); }},
  };
  for (const Kind& kind : kinds) {
    for (const auto& c : target_writers()) {
      SCOPED_TRACE(std::string(c.name) + " onto a " + kind.name);
      WorkDir dir;
      const fs::path folder = dir.path() / "folder", target = folder / ("t"s + c.suffix);
      fs::create_directories(folder);
      if (!kind.make(target)) {
        ADD_FAILURE() << "cannot make the " << kind.name << ": " << std::strerror(errno);
        break;
      }
      // Held open at both ends, so that a writer that opened the FIFO would
      // not block but leave its bytes in it.
      const int peer = kind.name == "FIFO"s ? ::open(target.c_str(), O_RDWR | O_NONBLOCK) : -1;
      Writer w = c.make(target);
      const auto error = failure_of(w.write);
      if (peer >= 0) {
        char byte = 0;
        EXPECT_LT(::read(peer, &byte, 1), 0) << "bytes went into the FIFO";
        ::close(peer);
      }
      if (socket_fd >= 0) ::close(socket_fd);
      socket_fd = -1;
      if (!error) {
        ADD_FAILURE() << "the write went to the " << kind.name;
        continue;
      }
      EXPECT_EQ(error->code(), std::errc::operation_not_supported) << error->what();
      EXPECT_NE(std::string(error->what()).find(kind.said), std::string::npos) << error->what();
      EXPECT_EQ(error->path1().filename(), target.filename()) << error->what();
      EXPECT_TRUE(kind.is(target));
      EXPECT_EQ(names_in(folder), std::vector<std::string>{target.filename().string()});
      if (w.rows) {
        EXPECT_NE(slurp("failed_data.txt").find("kept-row"), std::string::npos);
      }

      fs::remove(target);
      prepare(c, target);
      w.write();
      EXPECT_TRUE(holds(target, "kept-row"));
    }
  }
}

// Sets the hook run between a writer's look at its target and its opening of
// it for one scope.
class BeforeOpen {
 public:
  explicit BeforeOpen(std::function<void(const std::string&)> hook) {
    recorder::testing::set_before_open(std::move(hook));
  }
  ~BeforeOpen() { recorder::testing::set_before_open(nullptr); }
  BeforeOpen(const BeforeOpen&) = delete;
  BeforeOpen& operator=(const BeforeOpen&) = delete;
};

// A link swapped in for the target after the writer looked at it, and
// before it opens it, is never followed: the writer opens once, without
// following a link, and reads or writes only what it opened.
TEST(RecorderTargets, ALinkSwappedInAfterTheLookIsNeverFollowed) {
  for (const auto& c : target_writers()) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const fs::path folder = dir.path() / "folder", outside = dir.path() / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    const fs::path victim = outside / ("victim"s + c.suffix);
    plant(victim, c.suffix);
    const std::string victim_bytes = slurp(victim);
    const fs::path target = folder / ("rows"s + c.suffix);
    plant(target, c.suffix);
    Writer w = c.make(target);

    bool swapped = false;
    std::optional<fs::filesystem_error> error;
    {
      BeforeOpen hook([&](const std::string& path) {
        if (swapped || fs::path(path).filename() != target.filename()) return;
        swapped = true;
        fs::remove(target);
        fs::create_symlink(victim, target);
      });
      error = failure_of(w.write);
    }
    ASSERT_TRUE(swapped) << "the writer never opened its target";
    ASSERT_TRUE(error.has_value()) << "the write went through the link";
    EXPECT_EQ(error->code(), std::errc::too_many_symbolic_link_levels) << error->what();
    EXPECT_EQ(slurp(victim), victim_bytes);
    EXPECT_FALSE(holds(victim, "kept-row"));
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{target.filename().string()});
  }
}

// A FIFO swapped in for the target after the writer looked at it, and
// before it opens it, is refused as one found at the look is: nothing waits
// for a peer, nothing goes into the pipe.
TEST(RecorderTargets, AFifoSwappedInAfterTheLookIsRefused) {
  for (const auto& c : target_writers()) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const fs::path folder = dir.path() / "folder";
    fs::create_directories(folder);
    const fs::path target = folder / ("rows"s + c.suffix);
    plant(target, c.suffix);
    Writer w = c.make(target);

    int peer = -1;
    std::optional<fs::filesystem_error> error;
    {
      BeforeOpen hook([&](const std::string& path) {
        if (peer >= 0 || fs::path(path).filename() != target.filename()) return;
        fs::remove(target);
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        // Held open at both ends, so that bytes written into it stay there.
        peer = ::open(target.c_str(), O_RDWR | O_NONBLOCK);
      });
      error = failure_of(w.write);
    }
    ASSERT_GE(peer, 0) << "the writer never opened its target";
    char byte = 0;
    EXPECT_LT(::read(peer, &byte, 1), 0) << "bytes went into the FIFO";
    ::close(peer);
    ASSERT_TRUE(error.has_value()) << "the write went into the FIFO";
    EXPECT_EQ(error->code(), std::errc::operation_not_supported) << error->what();
    EXPECT_NE(std::string(error->what()).find("a FIFO"), std::string::npos) << error->what();
    EXPECT_TRUE(fs::is_fifo(target));
  }
}

// Runs a first save of a long row into `target` in a child process whose
// file size limit it passes: the child dies of SIGXFSZ half-way (`stop`
// false) or stops there, alive (`stop` true). The child's id.
pid_t save_cut_short(const fs::path& target, bool stop) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  struct sigaction action {};
  action.sa_handler = stop ? [](int) { ::raise(SIGSTOP); } : SIG_DFL;
  sigaction(SIGXFSZ, &action, nullptr);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  auto rec = Recorder::create(target, 0);
  rec->set().show_msg(false);
  // Letters that do not compress, so that a workbook's save is cut too.
  std::string letters(200000, 'a');
  std::uint32_t state = 7;
  for (char& c : letters) c = static_cast<char>('a' + (state = state * 1103515245 + 12345) % 26);
  rec->add_data(L({letters}));
  try {
    rec->record();
  } catch (...) {
  }
  ::_exit(0);
}

// A save killed half-way leaves its temporary beside the target. The next
// write removes it, as one provably this library's: its name checks out, the
// process that made it is gone and it is this user's regular file. A
// temporary of a save still going on, and every other hidden file, stay.
TEST(RecorderKilledSave, TheNextWriteRemovesTheTemporaryOfAKilledSave) {
  for (const char* suffix : {".json", ".xlsx"}) {
    SCOPED_TRACE(suffix);
    WorkDir dir;
    const fs::path folder = dir.path() / "folder", target = folder / ("rows"s + suffix);
    fs::create_directories(folder);
    const pid_t killed = save_cut_short(target, false);
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const std::vector<std::string> dead = names_in(folder);
    ASSERT_EQ(dead.size(), 1u);
    const pid_t stopped = save_cut_short(target, true);
    ASSERT_EQ(::waitpid(stopped, &status, WUNTRACED), stopped);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    std::vector<std::string> alive;
    for (const auto& name : names_in(folder))
      if (name != dead.front()) alive.push_back(name);
    ASSERT_EQ(alive.size(), 1u);
    // Hidden files of the user's beside it, one named as a temporary.
    const std::string mine = "." + target.filename().string() + ".backup",
                      lookalike = "." + target.filename().string() + ".rh1-abcdefffff";
    spit(folder / mine, "mine");
    spit(folder / lookalike, "mine too");

    auto rec = recorder_of(target);
    rec->add_data(L({"kept-row", 1}));
    const auto error = failure_of([&] { rec->record(); });
    ::kill(stopped, SIGKILL);
    ::waitpid(stopped, &status, 0);
    ASSERT_FALSE(error.has_value()) << error->what();
    EXPECT_TRUE(holds(target, "kept-row"));
    std::vector<std::string> expected = {alive.front(), mine, lookalike,
                                         target.filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
  }
}

// A file a replacing writer makes has the mode every new file gets from the
// umask, which the writer never sets to read it; a file it replaces keeps
// its own mode.
TEST(RecorderModes, NewFilesTakeTheUmaskAndReplacedOnesKeepTheirMode) {
  const mode_t old_mask = ::umask(027);
  for (const char* suffix : {".json", ".xlsx", ".csv"}) {
    SCOPED_TRACE(suffix);
    WorkDir dir;
    const fs::path made = dir.path() / ("made"s + suffix), kept = dir.path() / ("kept"s + suffix);
    const auto write = [&](const fs::path& target) {
      auto rec = recorder_of(target);
      // A CSV file is replaced when its head grows.
      if (target.extension() != ".json") rec->set().fit_head(true, true);
      rec->add_data(D({{"a", 1}}));
      rec->record();
      rec->add_data(D({{"a", 2}, {"b", 3}}));
      rec->record();
    };
    write(made);
    EXPECT_EQ(fs::status(made).permissions(), static_cast<fs::perms>(0640));
    write(kept);
    fs::permissions(kept, static_cast<fs::perms>(0604));
    write(kept);
    EXPECT_EQ(fs::status(kept).permissions(), static_cast<fs::perms>(0604));
  }
  EXPECT_EQ(::umask(old_mask), 027);
}

// Temporary files beside a target take eight more bytes than its name; a
// target name of the full 255 bytes is still written, also one whose cut for
// the temporary falls inside a character.
TEST(RecorderLongNames, EveryWriterWritesANameOf255Bytes) {
  struct Case {
    const char* name;
    const char* suffix;
    std::string before;  // the file's bytes before the write; none made when empty
    std::function<void(const fs::path&)> write;
    std::function<std::string(const fs::path&)> read;
    std::string expected;
  };
  const auto text = [](const fs::path& p) { return slurp(p); };
  const auto cell_b2 = [](const fs::path& p) {
    const auto book = xlsx::Workbook::load(p);  // the cell lives as long as its book
    const auto* cell = book->active().find(2, 2);
    return cell ? common::str(cell->value()) : "(none)";
  };
  const auto rows = [](const fs::path& p, const Value& row) {
    auto rec = recorder_of(p);
    rec->add_data(row);
    rec->record();
  };
  const Case cases[] = {
      {"csv", ".csv", "",
       [&](const fs::path& p) {
         rows(p, L({"a", 1}));
       },
       text, "a,1\r\n"},
      {"json", ".json", "[[0]]",
       [&](const fs::path& p) {
         rows(p, L({"a", 1}));
       },
       text, "[[0], [\"a\", 1]]"},
      {"xlsx", ".xlsx", "",
       [&](const fs::path& p) {
         rows(p, L({"h", "i"}));
         rows(p, L({1, 2}));
       },
       cell_b2, "2"},
      {"csv head set in the file", ".csv", "a,b\r\n1,2\r\n",
       [](const fs::path& p) {
         recorder_of(p)->set().head(L({"x", "y"}));
       },
       text, "x,y\r\n1,2\r\n"},
      {"csv head of a file shorter than the head row", ".csv", "1,2\r\n",
       [&](const fs::path& p) {
         auto rec = recorder_of(p);
         rec->set().head_row(2);
         rec->add_data(D({{"id", 7}}));
         rec->record();
       },
       text, "1,2\r\nid\r\n7\r\n"},
      {"csv head grown by a row", ".csv", "id\r\n1\r\n",
       [](const fs::path& p) {
         auto rec = recorder_of(p);
         rec->set().fit_head(true, true);
         rec->add_data(D({{"id", 2}, {"n", 3}}));
         rec->record();
       },
       text, "id,n\r\n1\r\n2,3\r\n"},
      {"align_csv", ".csv", "a\r\nb,c\r\n", [](const fs::path& p) { recorder::align_csv(p); }, text,
       "a,\r\nb,c\r\n"},
      {"filler on csv", ".csv", "id,done\r\n1,\r\n",
       [](const fs::path& p) {
         auto f = Filler::create({.path = p, .cache_size = 0});
         f->set().show_msg(false);
         f->add_data("ok", "B2");
         f->record();
       },
       text, "id,done\r\n1,ok\r\n"},
      {"filler on xlsx", ".xlsx", "",
       [](const fs::path& p) {
         xlsx::Workbook wb;
         wb.active().cell(1, 1, "id");
         wb.save(p);
         auto f = Filler::create({.path = p, .cache_size = 0});
         f->set().show_msg(false);
         f->add_data("ok", "B2");
         f->record();
       },
       cell_b2, "ok"},
  };
  for (const bool wide : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (wide ? ", wide letters" : ", ASCII"));
      WorkDir dir;
      const std::string suffix = c.suffix;
      std::string name = wide ? "" : std::string(255 - suffix.size(), 'n');
      if (wide) {
        while (name.size() + 3 <= 255 - suffix.size()) name += "\xe4\xb8\xad";
        name.append(255 - suffix.size() - name.size(), 'n');
      }
      name += suffix;
      ASSERT_EQ(name.size(), 255u);
      const fs::path target = dir.path() / "out" / name;
      fs::create_directories(target.parent_path());
      if (!c.before.empty()) spit(target, c.before);
      const auto error = failure_of([&] { c.write(target); });
      ASSERT_FALSE(error.has_value()) << error->what();
      EXPECT_EQ(c.read(target), c.expected);
      EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{name})
          << "no temporary left behind";
      EXPECT_FALSE(fs::exists("failed_data.txt"));
    }
  }
}

// A name past the limit, as a title of wide letters gives one, is cut where
// the recorder takes its path, to a name the folder holds, and written.
TEST(RecorderLongNames, ANameOfWideLettersPastTheLimitIsCutAndWritten) {
  std::string chinese;  // 120 letters, 360 bytes
  for (int i = 0; i < 120; ++i) chinese += "\xe4\xb8\xad";
  for (const char* suffix : {".csv", ".xlsx", ".json"}) {
    SCOPED_TRACE(suffix);
    WorkDir dir;
    auto rec = recorder_of(dir.path() / (chinese + suffix));
    const std::string cut = chinese.substr(0, 249) + suffix;
    EXPECT_EQ(rec->path(), (dir.path() / cut).string());
    rec->add_data(L({"a", 1}));
    const auto error = failure_of([&] { rec->record(); });
    ASSERT_FALSE(error.has_value()) << error->what();
    EXPECT_GT(fs::file_size(dir.path() / cut), 0u);
  }
}

// Lowers this process's file size limit for one scope, with SIGXFSZ ignored,
// so that a write past it stops part-way and then fails with EFBIG as a full
// disk would; the old limit and signal action come back at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action_);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit old_{};
  struct sigaction old_action_ {};
  bool set_ = false;
};

// A write the disk takes only part of: the appending writers cut the file back
// to its old bytes and the replacing ones never touch it, the rows stay
// cached and in the failed data, and the retry writes them once, byte for
// byte as a write that never failed.
TEST(RecorderShortWrite, APartWrittenBatchIsUndoneAndKeptForTheRetry) {
  for (const char* suffix : {".csv", ".txt", ".jsonl", ".json"}) {
    SCOPED_TRACE(suffix);
    WorkDir dir;
    const fs::path target = dir.path() / ("rows"s + suffix);
    const fs::path control = dir.path() / ("control"s + suffix);
    const auto first_batch = [&](Recorder& rec) {
      for (int i = 0; i < 80; ++i) rec.add_data(L({"first", i, "padding to make some bytes"}));
      rec.record();
    };
    const auto second_batch = [&](Recorder& rec) {
      for (int i = 0; i < 20; ++i) rec.add_data(L({"second batch row", i, "held for the retry"}));
    };
    auto rec = recorder_of(target);
    first_batch(*rec);
    const std::string before = slurp(target);
    ASSERT_GT(before.size(), 2000u);

    second_batch(*rec);
    std::optional<fs::filesystem_error> error;
    {
      // Room for a part of the batch, and for the whole failed data.
      FileSizeLimit limit(before.size() + 40);
      ASSERT_TRUE(limit.set());
      error = failure_of([&] { rec->record(); });
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), std::errc::file_too_large) << error->what();
    EXPECT_TRUE(slurp(target) == before) << "the file is back to its old bytes";
    EXPECT_EQ(rec->data().size(), 20u);
    EXPECT_NE(slurp("failed_data.txt").find("second batch row"), std::string::npos);

    rec->record();
    EXPECT_TRUE(rec->data().empty());
    auto plain = recorder_of(control);
    first_batch(*plain);
    second_batch(*plain);
    plain->record();
    EXPECT_EQ(slurp(target), slurp(control)) << "each row once, as without the failure";
  }
}

// A NUL in a sheet title is refused as "[" is: the rows are kept, and no
// sheet of a cut title takes them.
TEST(RecorderNul, ASheetTitleWithANulIsRefused) {
  WorkDir dir;
  auto rec = recorder_of(dir.path() / "book.xlsx");
  rec->add_data(L({"kept-row"}), Value("a\0b"s));
  testing::internal::CaptureStdout();
  try {
    rec->record();
    ADD_FAILURE() << "a title with a NUL was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid character \\x00 found in sheet title 'a\\x00b'");
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(dir.path() / "book.xlsx"));
  EXPECT_NE(slurp("failed_data.txt").find("kept-row"), std::string::npos);
}

}  // namespace
