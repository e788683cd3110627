// "wss://" DevTools addresses: a TLS relay (tests/data/tls_relay.py) in front
// of a real browser, with certificates of a certificate authority made here
// and trusted through SSL_CERT_FILE, as OpenSSL's default paths allow.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/automation.h"
#include "automation/base/driver.h"
#include "automation/base/websocket.h"
#include "automation/functions/settings.h"
#include "os/process.h"
#include "tests/support/chromium.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void openssl(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), "/usr/bin/openssl");
  const int pid = os::spawn(args, {.working_dir = dir});
  ASSERT_EQ(os::wait_for_exit(pid, 60), 0) << "openssl " << args.at(1);
}

// A certificate authority: "<name>.pem" and "<name>.key" in `dir`.
void make_authority(const fs::path& dir, const std::string& name) {
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", name + ".key", "-out", name + ".pem", "-subj", "/CN=" + name, "-days", "2",
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"},
          dir);
}

// A server certificate for `names` (a subjectAltName value) signed by
// `authority`: "<name>.pem" and "<name>.key" in `dir`.
void make_server_certificate(const fs::path& dir, const std::string& name,
                             const std::string& authority, const std::string& names) {
  std::ofstream(dir / (name + ".ext"))
      << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\n"
      << "extendedKeyUsage=serverAuth\n";
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name},
          dir);
  openssl({"x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem", "-CAkey",
           authority + ".key", "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile",
           name + ".ext"},
          dir);
}

// The relay process, on a port of its own, until destroyed.
class TlsRelay {
 public:
  TlsRelay(const fs::path& dir, const std::string& certificate, int target_port) {
    const fs::path port_file = dir / (certificate + ".port");
    fs::remove(port_file);  // an earlier relay's
    pid_ =
        os::spawn({"/usr/bin/python3", std::string(REELHARBOR_TEST_DATA_DIR) + "/tls_relay.py",
                   (dir / (certificate + ".pem")).string(), (dir / (certificate + ".key")).string(),
                   std::to_string(target_port), port_file.string()},
                  {.discard_output = false, .die_with_parent = true});
    for (int i = 0; i < 1000 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream(port_file) >> port_;
  }
  ~TlsRelay() {
    os::kill(pid_);
    os::wait_for_exit(pid_, 10);
  }
  int port() const { return port_; }

 private:
  int pid_ = 0;
  int port_ = 0;
};

class WssTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chromium_ = new testing_support::Chromium();
    certificates_ = new testing_support::WorkDir();
    const fs::path dir = certificates_->path();
    make_authority(dir, "test-ca");
    make_authority(dir, "unknown-ca");
    make_server_certificate(dir, "good", "test-ca", "IP:127.0.0.1,DNS:localhost");
    make_server_certificate(dir, "other-host", "test-ca", "DNS:elsewhere.test");
    make_server_certificate(dir, "unknown-issuer", "unknown-ca", "IP:127.0.0.1");
  }
  static void TearDownTestSuite() {
    delete certificates_;
    delete chromium_;
  }
  void SetUp() override {
    automation::Settings::set_language("en");
    // Only the test authority is trusted: the relay's certificates chain to
    // it or to nothing OpenSSL knows.
    ::setenv("SSL_CERT_FILE", (certificates_->path() / "test-ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", certificates_->path().c_str(), 1);
  }

  // The browser's endpoint as the relay on `port` serves it, reached as `host`.
  static std::string wss_url(int port, const std::string& host = "127.0.0.1") {
    const std::string ws = chromium_->browser_ws_url();  // ws://127.0.0.1:<port>/devtools/...
    return "wss://" + host + ":" + std::to_string(port) + ws.substr(ws.find("/devtools/"));
  }

  static testing_support::Chromium* chromium_;
  static testing_support::WorkDir* certificates_;
};

testing_support::Chromium* WssTest::chromium_ = nullptr;
testing_support::WorkDir* WssTest::certificates_ = nullptr;

TEST_F(WssTest, AGoodCertificateCarriesTheWholePage) {
  TlsRelay relay(certificates_->path(), "good", chromium_->port());
  ASSERT_NE(relay.port(), 0);

  // By address and by host name: each is checked against the certificate.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto driver = automation::Driver::create("wss", wss_url(relay.port(), host));
    const Json version = driver->run("Browser.getVersion", Json::object(), 30.0);
    EXPECT_TRUE(version.contains("product")) << version.dump();
    driver->stop();
  }

  // The page object over the same address: its tabs and listener connect
  // through the browser's secure endpoint too.
  testing_support::HttpServer server;
  server.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><head><title>over TLS</title></head><body></body></html>", "text/html");
  });
  auto page = automation::DeveduvaZavu::create(wss_url(relay.port()));
  page->listen().start({"/secure", "/none"});
  ASSERT_TRUE(page->get(server.url("/secure")));
  EXPECT_EQ(page->title(), "over TLS");
  EXPECT_TRUE(page->listen().wait({.timeout = 10}));
  page->listen().stop();
}

TEST_F(WssTest, RefusedCertificatesGiveAClearError) {
  const struct {
    const char* certificate;
    const char* host;
    const char* reason;
  } cases[] = {
      {"other-host", "127.0.0.1", "IP address mismatch"},
      {"other-host", "localhost", "hostname mismatch"},
      {"unknown-issuer", "127.0.0.1", "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " at " + c.host);
    TlsRelay relay(certificates_->path(), c.certificate, chromium_->port());
    ASSERT_NE(relay.port(), 0);
    try {
      automation::Driver::create("wss", wss_url(relay.port(), c.host));
      ADD_FAILURE() << "connected";
    } catch (const automation::WebSocketError& e) {
      EXPECT_EQ(std::string(e.what()),
                "TLS handshake with " + std::string(c.host) + ":" + std::to_string(relay.port()) +
                    " failed: the certificate was refused (" + c.reason + ")");
    }
  }
}

}  // namespace
