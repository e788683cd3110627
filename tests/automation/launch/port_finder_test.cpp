/*
 * Checks how a PortFinder picks a local port, names a profile folder after it and clears old
 * folders out of its port-data folder. Clean-up happens while a finder is being constructed, so
 * the tests lay out folders, locks and sockets first and then look at what is left. The record of
 * ports handed out is shared by the finders of a process, which is why the fixture resets it and
 * the clock before each test. Real sockets make ports busy, and flock claims and SingletonLock
 * links play the part of other launches. The last tests cover which links and owners are accepted
 * on the way to the base folder, and some of them need root.
 */
#include "automation/launch/port_finder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::PortFinder;
using namespace std::chrono_literals;

// A TCP socket bound to a local port; listening unless asked otherwise, so
// that the port counts as in use. Closing it frees the port.
class Socket {
 public:
  // With port 0 the kernel picks the number, and getsockname below reads it back. A given port may
  // already be taken, so callers that pass one check ok().
  explicit Socket(bool listening = true, int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // listen is reached only after a successful bind; a socket that is not meant to listen is fine
    // once bound.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          (!listening || ::listen(fd_, 4) == 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Socket() { ::close(fd_); }
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to another file.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

// A port on which nothing listens right now.
int free_port() { return Socket(false).port(); }

class PortFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ScopesThatAllowNoTry compares an error text, which depends on the language.
    automation::Settings::set_language("en");
    PortFinder::_reset_for_testing();
    PortFinder::_set_clock_for_testing(nullptr);
  }
  // A test may install a clock that captures its local variables; it has to be gone before another
  // test asks for the time.
  void TearDown() override { PortFinder::_set_clock_for_testing(nullptr); }

  testing_support::WorkDir dir;
};

TEST_F(PortFinderTest, FolderLayout) {
  PortFinder given(dir.path() / "base");
  EXPECT_EQ(given.tmp_dir(), dir.path() / "base" / "autoPortData");
  EXPECT_TRUE(fs::is_directory(given.tmp_dir()));

  PortFinder automatic;
  const fs::path base = dir.path() / "tmp" / "CorvanePage";  // TMPDIR is the test's own
  EXPECT_EQ(automatic.tmp_dir(), base / "autoPortData");
  struct stat st {};
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  // The mask leaves the permission bits, which must grant access to the owner and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((base / "autoPortData").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An empty path means the same as no path: the finder falls back to the temporary folder instead
  // of the working directory.
  PortFinder empty(fs::path{});
  EXPECT_EQ(empty.tmp_dir(), base / "autoPortData");
}

TEST_F(PortFinderTest, FirstFinderCleansStaleFoldersOnce) {
  const fs::path data = dir.path() / "b" / "autoPortData";
  Socket listener;
  ASSERT_TRUE(listener.ok());
  // free_port closes its socket again, so nothing listens on this port and its folder counts as
  // left over. The listener above stays open for the whole test.
  const int stale = free_port();
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "keep");
  // Of the five entries made here only this one may go. The others are a folder whose port is in
  // use, a folder whose name is no number, a plain file with a number for a name, and a link with
  // a number for a name.
  fs::create_directories(data / std::to_string(stale) / "Default");
  fs::create_directories(data / std::to_string(listener.port()));
  fs::create_directories(data / "not-a-port");
  dir.write("b/autoPortData/12345", "a file");
  fs::create_directory_symlink(outside, data / std::to_string(free_port()));

  PortFinder first(dir.path() / "b");
  EXPECT_FALSE(fs::exists(data / std::to_string(stale)));
  EXPECT_TRUE(fs::exists(data / std::to_string(listener.port())));
  EXPECT_TRUE(fs::exists(data / "not-a-port"));
  EXPECT_TRUE(fs::exists(data / "12345"));
  EXPECT_TRUE(fs::exists(outside / "keep"));  // links are never followed

  // The same folder is cleaned once per process.
  fs::create_directories(data / std::to_string(stale));
  // The path is the same as for the first finder, so the folder just made again under the unused
  // port survives.
  PortFinder second(dir.path() / "b");
  EXPECT_TRUE(fs::exists(data / std::to_string(stale)));
}

TEST_F(PortFinderTest, CleanUpSparesPortsJustHandedOut) {
  PortFinder finder(dir.path() / "b");
  // get_port only names the folder, so the test creates it as a launch would. Nothing listens on
  // the port, so only the record of ports handed out can protect it.
  const auto [port, folder] = finder.get_port();
  fs::create_directories(folder);  // the launch makes it; its browser does not listen yet
  const fs::path stale = finder.tmp_dir() / std::to_string(free_port());
  fs::create_directories(stale);
  // A first clean-up of the same folder, reached under another name.
  fs::create_directory_symlink(dir.path() / "b", dir.path() / "alias");
  // The alias is another path to the same folder, so a clean-up runs although one was already
  // done. The vanished stale folder proves that it ran, and the surviving one that it recognised
  // the port.
  PortFinder other(dir.path() / "alias");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(PortFinderTest, CleanUpSparesFoldersClaimedByAnyProcessOrARunningBrowser) {
  const fs::path data = dir.path() / "b" / "autoPortData";
  // Nothing listens on these three ports, so a probe alone would call each folder stale. What sets
  // them apart is the claim or the lock link added below.
  const int claimed = free_port(), running = free_port(), ended = free_port();
  for (int port : {claimed, running, ended})
    fs::create_directories(data / std::to_string(port) / "Default");
  // A launch elsewhere holds its claim (a lock of another open file, as another
  // process's would be).
  fs::create_directories(data / ".claims");
  const int lock = ::open((data / ".claims" / std::to_string(claimed)).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // LOCK_NB makes the call fail at once instead of blocking if the lock is taken. The descriptor
  // stays open until the checks are done, since closing it gives up the claim.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // The zeroed buffer and the length one short of it keep the name terminated even if it is cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The link's target is text of the form host-pid, such as "box-4711", and not a path that
  // exists. Using this test's own process id makes the owner a live process.
  fs::create_symlink(std::string(host) + "-" + std::to_string(::getpid()),
                     data / std::to_string(running) / "SingletonLock");
  // The child exits at once and is reaped, so its id belongs to no process. Without waitpid it
  // would linger as a zombie whose id still seems to exist.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  fs::create_symlink(std::string(host) + "-" + std::to_string(gone),
                     data / std::to_string(ended) / "SingletonLock");

  PortFinder finder(dir.path() / "b");
  EXPECT_TRUE(fs::exists(data / std::to_string(claimed)));
  EXPECT_TRUE(fs::exists(data / std::to_string(running)));
  EXPECT_FALSE(fs::exists(data / std::to_string(ended)));
  ::close(lock);
}

TEST_F(PortFinderTest, APortHeldOnlyByAClosedConnectionIsNeverHandedOut) {
  // A connection closed from our side leaves its local port in TIME_WAIT for a minute: a
  // probe finds nothing listening, but no browser could listen there.
  Socket server;
  ASSERT_TRUE(server.ok());
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&addr), &len);
  // The local port has to be read before the close, since afterwards the descriptor can no longer
  // be asked.
  const int closed = ntohs(addr.sin_port);
  ::close(client);
  // The scope used below holds just two ports. Occupying the second leaves the closed one as the
  // only port that could wrongly be handed out.
  Socket neighbour(true, closed + 1);
  if (!neighbour.ok()) GTEST_SKIP() << "the port beside the closed one is taken";
  // The probe by itself reports the port as unused, so the refusal below has to come from a
  // stricter check.
  EXPECT_FALSE(automation::port_is_using("127.0.0.1", closed));
  PortFinder finder(dir.path() / "b");
  // A round that tries only the neighbour says nothing about the closed port. Repeating it with
  // the record reset makes it likely that both get their turn.
  for (int i = 0; i < 12; ++i) {
    PortFinder::_reset_for_testing();
    EXPECT_THROW(finder.get_port(std::pair{closed, closed + 1}), automation::BrowserConnectError);
  }
}

TEST_F(PortFinderTest, PortsComeFromOutsideTheRangeForOutgoingConnections) {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  // Automatic ports start at 9600, so the kernel's range must begin above that to leave room below
  // it. With a range of 32768 to 60999, ports 9600 to 32767 remain.
  if (!(in >> low >> high) || low <= 9600) GTEST_SKIP() << "no range below it to draw from";
  PortFinder finder(dir.path() / "b");
  for (int i = 0; i < 20; ++i) {
    const int port = finder.get_port().first;
    EXPECT_TRUE(port < low || port > high) << port;
  }
}

TEST_F(PortFinderTest, HandsOutAFreePortWithoutItsOldFolder) {
  PortFinder finder(dir.path() / "b");
  // The process id spreads parallel runs over different ports: id 4321 gives 20000 + 321 * 10 =
  // 23210, so the scope is 23210 to 23220 and eleven old folders are made.
  const int low = 20000 + static_cast<int>(::getpid() % 2000) * 10;
  for (int p = low; p <= low + 10; ++p)
    fs::create_directories(finder.tmp_dir() / std::to_string(p) / "Default");
  const auto [port, folder] = finder.get_port(std::pair{low, low + 10});
  EXPECT_GE(port, low);
  EXPECT_LE(port, low + 10);
  EXPECT_EQ(folder, (finder.tmp_dir() / std::to_string(port)).string());
  // The old folder had a Default folder inside and is gone with its content, so a browser on this
  // port starts with a new profile.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(automation::port_is_using("127.0.0.1", port));
  EXPECT_EQ(PortFinder::used_port(), std::set<int>{port});

  // Without a scope the port comes from the default range, whose two ends are checked below.
  const auto [any, unused] = finder.get_port();
  EXPECT_GE(any, 9600);
  EXPECT_LE(any, 59600);
}

TEST_F(PortFinderTest, ScopesThatAllowNoTry) {
  PortFinder finder(dir.path() / "b");
  const int p = free_port();
  // Equal or reversed ends leave no attempt at all, so the call fails even though p is free.
  EXPECT_THROW(finder.get_port(std::pair{p, p}), automation::BrowserConnectError);
  EXPECT_THROW(finder.get_port(std::pair{p + 1, p}), automation::BrowserConnectError);
  try {
    finder.get_port(std::pair{p, p});
  } catch (const automation::BrowserConnectError& e) {
    EXPECT_EQ(std::string(e.what()), "\nNo available port found.\nVersion: 4.1.1.2");
  }
  // A failed search must not leave ports behind in the record.
  EXPECT_TRUE(PortFinder::used_port().empty());
  // 70000 lies above the largest TCP port, 65535. Such a scope is an error of the caller and is
  // reported differently from a search that found nothing.
  EXPECT_THROW(finder.get_port(std::pair{0, 70000}), std::invalid_argument);

  // Both ports in use: the one try fails.
  Socket a;
  // Another program may own the neighbouring port without listening on it, so the check runs only
  // if this socket really took it.
  Socket b(true, a.port() + 1);
  if (b.ok()) {
    EXPECT_THROW(finder.get_port(std::pair{a.port(), a.port() + 1}),
                 automation::BrowserConnectError);
  }
}

TEST_F(PortFinderTest, PortsAreForgottenOnlyAMinuteAfterTheLatestHandOut) {
  // Time stands still here except when advance is called, so the limit of one minute can be tested
  // to the millisecond without waiting.
  auto now = std::chrono::steady_clock::now();
  std::mutex m;
  PortFinder::_set_clock_for_testing([&] {
    std::lock_guard lock(m);
    return now;
  });
  auto advance = [&](std::chrono::milliseconds d) {
    std::lock_guard lock(m);
    now += d;
  };
  PortFinder finder(dir.path() / "b");
  std::set<int> ports;
  // All twenty ports are handed out at the same instant of the test clock, from 2001 candidates.
  for (int i = 0; i < 20; ++i) ports.insert(finder.get_port(std::pair{30000, 32000}).first);
  EXPECT_EQ(ports.size(), 20u);  // never the same port twice
  EXPECT_EQ(PortFinder::used_port(), ports);

  advance(60s);  // exactly a minute: still remembered
  // This hand-out adds port 21 and also restarts the minute, since the age is counted from the
  // latest one.
  finder.get_port(std::pair{30000, 32000});
  EXPECT_EQ(PortFinder::used_port().size(), 21u);

  // It is now 60.001 seconds after the latest hand-out, so all 21 ports are dropped together and
  // the record holds only the port found next.
  advance(60001ms);  // later: forgotten before the search
  const int port = finder.get_port(std::pair{30000, 32000}).first;
  EXPECT_EQ(PortFinder::used_port(), std::set<int>{port});
}

TEST_F(PortFinderTest, ThreadsNeverShareAPort) {
  // That makes 80 hand-outs from the 401 ports of the scope.
  constexpr int kThreads = 16, kEach = 5;
  std::mutex m;
  std::vector<int> ports;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // Each thread builds its own finder on the same folder, so construction and its clean-up
      // also run side by side.
      PortFinder finder(dir.path() / "shared");
      for (int i = 0; i < kEach; ++i) {
        // A narrow range makes collisions likely if the choice were not serialised.
        const auto [port, folder] = finder.get_port(std::pair{40000, 40400});
        // The lock covers only the vector. get_port is called before it is taken, so the test does
        // not do the finder's serialising for it.
        std::lock_guard lock(m);
        ports.push_back(port);
      }
    });
  // The threads spin until this is set, so that they start together and not in the order of their
  // creation.
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(ports.size(), std::size_t{kThreads * kEach});
  // A port handed out twice would make the set smaller than the vector.
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
}

TEST_F(PortFinderTest, ProbingAPort) {
  Socket listener;
  ASSERT_TRUE(listener.ok());
  EXPECT_TRUE(automation::port_is_using("127.0.0.1", listener.port()));
  EXPECT_TRUE(automation::port_is_using("127.0.0.1", std::to_string(listener.port())));
  const int port = free_port();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(automation::port_is_using("127.0.0.1", port));
  // A closed port on the loopback address refuses the connection at once; the bound catches a
  // probe that waits out a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The text has to be a number as a whole: "92x" is not read as 92, and an empty text is not read
  // as 0.
  EXPECT_THROW(automation::port_is_using("127.0.0.1", "92x"), std::invalid_argument);
  EXPECT_THROW(automation::port_is_using("127.0.0.1", ""), std::invalid_argument);
}

TEST_F(PortFinderTest, CleaningAFolderKeepsTheNamedEntries) {
  const fs::path f = dir.path() / "f";
  dir.write("f/keep.txt", "k");
  dir.write("f/drop.txt", "d");
  dir.write("f/keep_dir/inner.txt", "k");
  dir.write("f/drop_dir/deep/inner.txt", "d");
  dir.write("outside/precious.txt", "p");
  fs::create_directory_symlink(dir.path() / "outside", f / "link_dir");
  // A kept folder keeps its content too. The link is not on the list, yet it stays and its target
  // is left alone, while drop_dir goes with everything below it.
  automation::clean_folder(f, {"keep.txt", "keep_dir"});
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(f)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"keep.txt", "keep_dir", "link_dir"}));
  EXPECT_TRUE(fs::exists(f / "keep_dir" / "inner.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside" / "precious.txt"));
  EXPECT_THROW(automation::clean_folder(dir.path() / "missing"), fs::filesystem_error);
}

// The base folder in the shared temporary folder belongs to this user alone.
TEST_F(PortFinderTest, RefusesABaseFolderThatIsALink) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  // Nothing listens on this port, so a clean-up through the link would delete the folder. The
  // count of one below shows that the refusal came first.
  fs::create_directories(elsewhere / "autoPortData" / std::to_string(free_port()));
  fs::create_directory_symlink(elsewhere, dir.path() / "tmp" / "CorvanePage");
  try {
    PortFinder finder;
    // Reached only if the constructor accepted the link.
    ADD_FAILURE() << "used a linked base folder";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::permission_denied);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere / "autoPortData"), {}), 1);

  // The same for the port-data folder under a base the caller gave.
  fs::create_directories(dir.path() / "given");
  fs::create_directory_symlink(elsewhere / "autoPortData", dir.path() / "given" / "autoPortData");
  EXPECT_THROW(PortFinder(dir.path() / "given"), fs::filesystem_error);
}

// A TMPDIR or tmp_path reached through a link of this user's (a common setup)
// works; the same link owned by someone else, or a link as the port-data
// folder itself, does not.
TEST_F(PortFinderTest, FollowsTheUsersOwnLinksOnTheWay) {
  const fs::path real = dir.path() / "real";
  fs::create_directories(real / "tmp");
  fs::create_directory_symlink(real / "tmp", dir.path() / "linked_tmp");
  fs::create_directory_symlink(real, dir.path() / "linked_base");
  const char* previous = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", (dir.path() / "linked_tmp").c_str(), 1);
  // The destructor puts TMPDIR back however the test ends, including the early return for users
  // other than root and a failed ASSERT.
  struct Restore {
    std::string value;
    ~Restore() { ::setenv("TMPDIR", value.c_str(), 1); }
  } restore{saved};

  struct Case {
    const char* name;
    std::optional<fs::path> base;
    fs::path made;
  };
  const std::vector<Case> cases = {
      {"linked TMPDIR", std::nullopt, real / "tmp" / "CorvanePage" / "autoPortData"},
      {"linked tmp_path", dir.path() / "linked_base" / "given", real / "given" / "autoPortData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortFinder finder(c.base);
    // symlink_status does not follow a link in the last place, so the port-data folder itself has
    // to be a real directory.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.made)));
    const auto [port, folder] = finder.get_port();
    // The returned folder may be spelled through the link. Resolving its parent gives the real
    // location, which can be compared.
    EXPECT_EQ(fs::weakly_canonical(fs::path(folder).parent_path()), c.made);
  }

  if (::geteuid() != 0) return;  // handing a link to another user needs root
  // lchown changes the owner of the link and not that of its target, so the folders behind it
  // still belong to this user.
  for (const char* link : {"linked_tmp", "linked_base"})
    ASSERT_EQ(::lchown((dir.path() / link).c_str(), 65534, 65534), 0);
  // Finders were already built on both paths above; the reset lets the two constructors below
  // start without that state.
  PortFinder::_reset_for_testing();
  EXPECT_THROW(PortFinder{}, fs::filesystem_error);
  EXPECT_THROW(PortFinder(dir.path() / "linked_base" / "given"), fs::filesystem_error);
}

TEST_F(PortFinderTest, RefusesABaseFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  const fs::path base = dir.path() / "tmp" / "CorvanePage";
  // This is a real folder and no link, so ownership alone has to cause the refusal.
  fs::create_directories(base);
  ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
  try {
    PortFinder finder;
    ADD_FAILURE() << "used another user's folder";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::permission_denied);
  }
}

}  // namespace
