// Certificate checks against a local TLS server with a self-signed certificate
// (the openssl command's own test server).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

// Owns an openssl child process: the constructor makes a key and certificate in the given
// directory, starts the server on them and waits until it accepts connections; the destructor ends
// it.
class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& dir) : port_(http_testing::closed_port()) {
    auto key = (dir / "key.pem").string();
    auto cert = (dir / "cert.pem").string();
    // The certificate names the address the tests connect to in its subjectAltName, so the host
    // check has nothing to object to and the missing trusted issuer is the only reason for a
    // refusal.
    int maker =
        os::spawn({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                   "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // The server reads both files when it starts, so the command that writes them has to be
    // finished first.
    if (os::wait_for_exit(maker, 60) != 0)
      throw std::runtime_error("openssl could not make a certificate");
    pid_ = os::spawn({"openssl", "s_server", "-quiet", "-www", "-accept",
                      "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key", key},
                     {.die_with_parent = true});
    // Tries to connect up to 200 times with 25 ms between tries, about 5 seconds when each one is
    // refused at once. The loop also ends after the last try without throwing, so a server that
    // never came up shows as a failed request in the test.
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
    // A refused certificate counts as neither a time-out nor a success, and the message gives the
    // exact cause, so an unrelated connection failure can't satisfy the test.
    EXPECT_EQ(e.kind(), ErrorKind::other);
    EXPECT_EQ(std::string(e.what()), "SSL certificate problem: self-signed certificate");
  }
  // The same session is used again: turning the check off takes effect on its next request, even
  // after a failed one.
  session.set_verify(false);
  auto response = session.get(server.url(), {.connect_timeout = 10, .read_timeout = 10});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.url, server.url());
  EXPECT_TRUE(http::Session().verify()) << "verification is per session";
}

// Puts the program name in front of the arguments and waits for the command to end. The error
// message quotes the first two arguments, as in "openssl failed: req -x509", so callers pass at
// least two.
void run_openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  if (os::wait_for_exit(os::spawn(args), 60) != 0)
    throw std::runtime_error("openssl failed: " + args[1] + " " + args[2]);
}

// A throwaway CA that signs a server certificate for 127.0.0.1 and a client certificate,
// and a TLS server that asks for a client certificate signed by that CA.
class ClientCertServer {
 public:
  // dir_ is declared before port_ and so initialised first; file() and ca() depend on it
  // throughout the body.
  explicit ClientCertServer(const std::filesystem::path& dir)
      : dir_(dir), port_(http_testing::closed_port()) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // openssl reads it.
    std::ofstream(file("san.ext")) << "subjectAltName=IP:127.0.0.1\n";
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    auto request = [&](std::vector<std::string> args) {
      // The key options go in after the subcommand, which has to stay first: {"req", "-x509", ...}
      // becomes {"req", "-newkey", "ec", ..., "-nodes", "-x509", ...}.
      args.insert(args.begin() + 1, ec.begin(), ec.end());
      run_openssl(std::move(args));
    };
    request({"req", "-x509", "-keyout", file("ca.key"), "-out", ca(), "-days", "1", "-subj",
             "/CN=throwaway test CA"});
    // Each round makes a key and a signing request, then has the CA sign it, so the CA's own files
    // must exist by now. The server's certificate needs the address in its subjectAltName, because
    // clients compare the host with that.
    for (const char* who : {"server", "client"}) {
      const std::string name = who;
      request({"req", "-keyout", file(name + ".key"), "-out", file(name + ".csr"), "-subj",
               "/CN=" + (name == "server" ? std::string("127.0.0.1") : name)});
      run_openssl({"x509", "-req", "-in", file(name + ".csr"), "-CA", ca(), "-CAkey",
                   file("ca.key"), "-CAcreateserial", "-days", "1", "-extfile", file("san.ext"),
                   "-out", file(name + ".pem")});
    }
    // Certificate and key together in one PEM file, for the case in which a session is given no
    // separate key file.
    std::ofstream both(file("client-both.pem"));
    both << std::ifstream(file("client.pem")).rdbuf() << std::ifstream(file("client.key")).rdbuf();
    both.close();
    // The capital -Verify makes a client certificate mandatory; the lower-case option would only
    // ask for one and accept a client without it.
    pid_ = os::spawn(
        {"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port_),
         "-cert", file("server.pem"), "-key", file("server.key"), "-CAfile", ca(), "-Verify", "1"},
        {.die_with_parent = true});
    for (int i = 0; i < 200 && !os::tcp_connect("127.0.0.1", port_, 1); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~ClientCertServer() {
    os::kill(pid_);
    os::wait_for_exit(pid_, 10);
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  std::string ca() const { return file("ca.pem"); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::filesystem::path dir_;
  int port_;
  int pid_ = -1;
};

TEST(Tls, ClientCertificatesAndTheSessionsOwnCertificateBundle) {
  testing_support::WorkDir work;
  ClientCertServer server(work.path());
  const http::RequestOptions limits{.connect_timeout = 10, .read_timeout = 10};
  http::Session session;
  http::SessionSettings settings;
  settings.ca_bundle = server.ca();  // the server's certificate is checked against it
  session.set_settings(settings);
  // The bundle already makes the server's certificate acceptable, as the successes below with the
  // same bundle show, so what fails here is the missing client certificate.
  EXPECT_THROW(session.get(server.url(), limits), RequestError) << "no client certificate";

  struct Case {
    std::string cert, key;
  };
  for (const Case& c : {Case{server.file("client.pem"), server.file("client.key")},
                        Case{server.file("client-both.pem"), ""}}) {
    // A new session for each case, so that no connection opened with the previous certificate can
    // answer for this one.
    http::Session with_cert;
    settings.cert = c.cert;
    settings.cert_key = c.key;
    with_cert.set_settings(settings);
    EXPECT_TRUE(with_cert.verify());
    EXPECT_EQ(with_cert.get(server.url(), limits).status, 200) << c.cert;
  }

  // A certificate file that is not there fails the request instead of leaving it out.
  http::Session missing;
  // The settings still hold the CA bundle from above; only the client certificate changes, to a
  // path where no file exists.
  settings.cert = server.file("nothing.pem");
  settings.cert_key = "";
  missing.set_settings(settings);
  EXPECT_THROW(missing.get(server.url(), limits), RequestError);
}

}  // namespace
