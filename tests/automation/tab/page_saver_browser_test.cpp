// Saving a tab's document as MHTML or PDF, on real headless Chromium and the
// local server, into a temporary working folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>

#include "automation/functions/settings.h"
#include "automation/tab/page_saver.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::PdfBytes;
using automation::save_page;
using automation::SavedPage;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

bool is_pdf(const std::string& bytes) { return bytes.rfind("%PDF-", 0) == 0; }
bool is_pdf(const PdfBytes& bytes) { return is_pdf(std::string(bytes.begin(), bytes.end())); }

// Every file below `folder`, as paths relative to it.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), folder).string());
  return out;
}

class PageSaving : public testing_support::TabTest {
 protected:
  void SetUp() override {
    automation::Settings::set_language("en");
    tab_ = open_tab();
    // A title that file names forbid in part.
    tab_->get(url("/page?title=Report%3A%20Q1"));
  }

  testing_support::WorkDir work_;
  std::shared_ptr<testing_support::TestTab> tab_;
};

TEST_F(PageSaving, MhtmlFileHasLineFeedsWhileTheTextKeepsCrLf) {
  SavedPage saved = save_page(*tab_, "out");
  ASSERT_TRUE(std::holds_alternative<std::string>(saved));
  const std::string& text = std::get<std::string>(saved);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  // The name comes from the title, made a valid file name.
  const fs::path file = work_.path() / "out" / "Report\xEF\xBC\x9A Q1.mhtml";
  ASSERT_TRUE(fs::exists(file)) << testing::PrintToString(files_in(work_.path()));
  const std::string written = read_file(file);
  EXPECT_EQ(written.find('\r'), std::string::npos);
  std::string expected;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) expected += text[i];
  EXPECT_EQ(written, expected);
}

TEST_F(PageSaving, PdfBytesAndTheirFile) {
  SavedPage saved = save_page(*tab_, std::nullopt, "doc", true);
  ASSERT_TRUE(std::holds_alternative<PdfBytes>(saved));
  EXPECT_TRUE(is_pdf(std::get<PdfBytes>(saved)));
  EXPECT_TRUE(is_pdf(read_file(work_.path() / "doc.pdf")));
  // A transfer mode of the caller's is replaced: the bytes still come back.
  SavedPage streamed =
      save_page(*tab_, std::nullopt, std::nullopt, true, {{"transferMode", "ReturnAsStream"}});
  EXPECT_TRUE(is_pdf(std::get<PdfBytes>(streamed)));
}

TEST_F(PageSaving, SuffixesOfNamesAndPathsChooseTheFormatAndTheFile) {
  struct Case {
    const char* what;
    std::optional<fs::path> path;
    std::optional<std::string> name;
    bool as_pdf;
    bool pdf;             // the format expected
    const char* written;  // the file expected, relative to the working folder; "" none
  };
  const Case cases[] = {
      {"no folder, no name: nothing written", std::nullopt, std::nullopt, true, true, ""},
      {"name ending .pdf", std::nullopt, "a.pdf", false, true, "a.pdf"},
      {"name ending .PDF is no suffix", std::nullopt, "b.PDF", false, false, "b.PDF.mhtml"},
      {"name ending .mhtml", "n", "c.mhtml", true, false, "n/c.mhtml"},
      {"path ending .PDF", "p/d.PDF", std::nullopt, false, true, "p/d.pdf"},
      {"path .mhtml beats name .pdf", "q/e.mhtml", "f.pdf", true, false, "q/e.mhtml"},
      {"folder with a dot stays a folder", "v1.2", "g", false, false, "v1.2/g.mhtml"},
      {"an empty folder is the working folder", "", "h", false, false, "h.mhtml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = files_in(work_.path());
    SavedPage saved = save_page(*tab_, c.path, c.name, c.as_pdf);
    EXPECT_EQ(std::holds_alternative<PdfBytes>(saved), c.pdf);
    auto after = files_in(work_.path());
    for (const auto& f : before) after.erase(f);
    if (std::string(c.written).empty()) {
      EXPECT_TRUE(after.empty()) << testing::PrintToString(after);
    } else {
      EXPECT_EQ(after, std::set<std::string>{c.written});
      const std::string content = read_file(work_.path() / c.written);
      EXPECT_EQ(is_pdf(content), c.pdf);
    }
  }
}

TEST_F(PageSaving, AFailedPrintIsGetPdfFailed) {
  try {
    save_page(*tab_, "out", "bad", true, {{"paperWidth", "wide"}});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe save fails because the browser version may not support it.\nVersion: 4.1.1.2");
  }
  EXPECT_FALSE(fs::exists(work_.path() / "out" / "bad.pdf"));
}

}  // namespace
