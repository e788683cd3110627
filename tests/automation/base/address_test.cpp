// How a page turns a caller's address or file name into what it navigates to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "automation/base/base.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::UrlArg;

// Feeds addresses through a minimal page and compares what it stores with a table, then checks the
// quoting helpers on their own. The page supplies just the time-out its base requires. An input
// naming an existing file becomes an absolute path, and other input is kept as an address with its
// unsuitable characters percent-encoded.
class Page : public automation::BasePage {
 public:
  double timeout() const override { return 10; }
};

TEST(AddressPreparation, TableOfAddresses) {
  testing_support::WorkDir dir;
  std::ofstream("existing.html") << "<p>";
  std::ofstream("a:b") << "x";  // a name that also reads as a scheme
  fs::create_directories("http:");
  std::ofstream("http://x") << "x";  // unlikely on purpose: "://" is never a file
  struct Row {
    UrlArg input;
    std::string stored;
    bool is_file;
  };
  // Files are stored as absolute paths, so the expected values start from the directory they were
  // just created in.
  const std::string cwd = fs::current_path().string();
  const Row rows[] = {
      {std::string("http://h/AZaz09-_.~!*'\"();:@&=+$,/\\?#[]"),
       "http://h/AZaz09-_.~!*'\"();:@&=+$,/\\?#[]", false},
      {std::string("http://h/already%20escaped%2F"), "http://h/already%20escaped%2F", false},
      {std::string("http://h/a b"), "http://h/a%20b", false},
      {std::string("http://h/\xe4\xb8\xad?q=\xc3\xa9"), "http://h/%E4%B8%AD?q=%C3%A9", false},
      {std::string("http://h/{x}|^`<>"), "http://h/%7Bx%7D%7C%5E%60%3C%3E", false},
      {std::string("http://x"), "http://x", false},
      {std::string("existing.html"), cwd + "/existing.html", true},
      {fs::path("existing.html"), cwd + "/existing.html", true},
      {std::string("missing page.html"), "missing%20page.html", false},
      {std::string("a:b"), cwd + "/a:b", true},
      {std::string("c:\\\\share\\x"), "c:\\\\share\\x", false},
  };
  for (const auto& row : rows) {
    // A new page per row keeps an earlier row's address from satisfying the check.
    Page page;
    auto plan = page._before_connect(row.input, std::nullopt, std::nullopt);
    SCOPED_TRACE(row.stored);
    EXPECT_EQ(page._url(), row.stored);
    EXPECT_EQ(plan.is_file, row.is_file);
  }
}

TEST(AddressPreparation, EncodingAnEncodedAddressChangesNothing) {
  const std::string once = automation::quote_url("http://h/p q/\xe4\xb8\xad");
  EXPECT_EQ(automation::quote_url(once), once);
}

TEST(AddressPreparation, OnlyEmptyRetryAndIntervalTakeThePageDefaults) {
  Page page;
  auto plan = page._before_connect(std::string("http://h/"), std::nullopt, std::nullopt);
  EXPECT_EQ(plan.retry, 3);
  EXPECT_EQ(plan.interval, 2);
  // Zero is a given value, not an absent one, and must not be replaced by the defaults 3 and 2.
  plan = page._before_connect(std::string("http://h/"), 0, 0.0);
  EXPECT_EQ(plan.retry, 0);
  EXPECT_EQ(plan.interval, 0);
  page.retry_times = 5;
  EXPECT_EQ(page._before_connect(std::string("http://h/"), std::nullopt, 1.0).retry, 5);
}

TEST(AddressPreparation, FileUrlsOfAbsolutePaths) {
  EXPECT_EQ(automation::file_url("/tmp/a b/\xe4\xb8\xad.html"), "file:///tmp/a%20b/%E4%B8%AD.html");
  // In a path these three are ordinary characters; left bare, '#' and '?' would cut the path
  // short.
  EXPECT_EQ(automation::file_url("/x/#?%.html"), "file:///x/%23%3F%25.html");
}

}  // namespace
