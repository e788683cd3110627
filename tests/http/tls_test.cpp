// Certificate checks against a local TLS server with a self-signed certificate
// (the openssl command's own test server).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "tests/http/raw_server.h"
#include "tests/support/work_dir.h"

namespace {

using http::ErrorKind;
using http::RequestError;

int run(const std::vector<std::string>& argv, bool wait) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = ::open("/dev/null", O_RDWR);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (!wait) return pid;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& dir) : port_(http_testing::closed_port()) {
    auto key = (dir / "key.pem").string();
    auto cert = (dir / "cert.pem").string();
    int made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                   true);
    if (made != 0) throw std::runtime_error("openssl could not make a certificate");
    pid_ = run({"openssl", "s_server", "-quiet", "-www", "-accept",
                "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key", key},
               false);
    for (int i = 0; i < 200 && !accepting(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~TlsServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  bool accepting() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  int port_;
  int pid_ = -1;
};

TEST(Tls, CertificatesAreCheckedUnlessTheSessionSaysNot) {
  testing_support::WorkDir work;
  TlsServer server(work.path());
  http::Session session;
  EXPECT_TRUE(session.verify());
  try {
    session.get(server.url(), {.connect_timeout = 10, .read_timeout = 10});
    ADD_FAILURE() << "a self-signed certificate passed";
  } catch (const RequestError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::other);
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  session.set_verify(false);
  auto response = session.get(server.url(), {.connect_timeout = 10, .read_timeout = 10});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.url, server.url());
  EXPECT_TRUE(http::Session().verify()) << "verification is per session";
}

}  // namespace
