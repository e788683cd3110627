// Certificate checks against a local TLS server with a self-signed certificate
// (the openssl command's own test server).
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "os/net.h"
#include "os/process.h"
#include "tests/http/raw_server.h"
#include "tests/support/work_dir.h"

namespace {

using http::ErrorKind;
using http::RequestError;

class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& dir) : port_(http_testing::closed_port()) {
    auto key = (dir / "key.pem").string();
    auto cert = (dir / "cert.pem").string();
    int maker =
        os::spawn({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                   "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (os::wait_for_exit(maker, 60) != 0)
      throw std::runtime_error("openssl could not make a certificate");
    pid_ = os::spawn({"openssl", "s_server", "-quiet", "-www", "-accept",
                      "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key", key},
                     {.die_with_parent = true});
    for (int i = 0; i < 200 && !os::tcp_connect("127.0.0.1", port_, 1); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~TlsServer() {
    os::kill(pid_);
    os::wait_for_exit(pid_, 10);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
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
