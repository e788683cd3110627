// Programs built against the installed package by the consumer_build test:
// the README's programs, each run on the local test server, a probe that tells
// where the installed library finds its data files, and the installed tree
// itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPrefix = REELHARBOR_CONSUMER_PREFIX;
const fs::path kWork = REELHARBOR_CONSUMER_WORK;

// Runs `command` through the shell; its status and what it wrote to standard
// output and error.
std::pair<int, std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  return {::pclose(pipe), output};
}

TEST(InstalledPackage, TheReadmeExampleRunsAsWritten) {
  testing_support::WorkDir work;  // its own working and temporary folder
  testing_support::HttpServer server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<html><head><title>Consumer page</title></head>"
        "<body style='height: 3000px'><h1>A <b>tall</b> page</h1></body></html>",
        "text/html");
  });

  const auto [status, output] =
      run((kPrefix / "bin" / "readme_example").string() + " '" + server.url("/") + "'");
  EXPECT_EQ(status, 0) << output;
  // The page's title, its heading's text, then the new tab's title.
  EXPECT_EQ(output, "Consumer page\nA tall page\nConsumer page\n");
}

TEST(InstalledPackage, DataComesFromTheSharedFolderOfThePrefix) {
  testing_support::WorkDir work;
  const fs::path data = kPrefix / "share" / "reelharbor";
  // Installed beside the package: its prefix, wherever that was moved.
  auto [status, output] = run((kPrefix / "bin" / "data_probe").string());
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, data.string() + "\n" + (data / "functions" / "suffixes.dat").string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(data / "configs" / "configs.ini"));

  // Anywhere else: the prefix the package was built for, never the sources.
  fs::copy_file(kPrefix / "bin" / "data_probe", work.path() / "data_probe");
  std::tie(status, output) = run((work.path() / "data_probe").string());
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.substr(0, output.find('\n')), REELHARBOR_INSTALL_DATA_DIR);

  // Reached through a link to the program or to the whole prefix: the data of
  // the prefix the program itself lies in.
  fs::create_symlink(kPrefix / "bin" / "data_probe", work.path() / "linked_probe");
  fs::create_directory_symlink(kPrefix, work.path() / "linked_prefix");
  for (const fs::path& linked :
       {work.path() / "linked_probe", work.path() / "linked_prefix" / "bin" / "data_probe"}) {
    std::tie(status, output) = run(linked.string());
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.substr(0, output.find('\n')), fs::canonical(data).string()) << linked;
  }
}

TEST(InstalledPackage, TheRecorderFrontDoorOffersItsFourRecorders) {
  testing_support::WorkDir work;
  const auto [status, output] = run((kPrefix / "bin" / "recorder_probe").string());
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "3.6.2\n");
  const auto bytes = [&](const char* name) {
    std::string out;
    if (FILE* f = std::fopen((work.path() / name).c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
      std::fclose(f);
    }
    return out;
  };
  EXPECT_EQ(bytes("bytes.bin"), "HEad");
  EXPECT_EQ(bytes("rows.csv"), "1,one\r\n");
  EXPECT_EQ(bytes("cells.csv"), "\r\n,B2\r\n");
  const auto [db_status, rows] =
      run("/usr/bin/python3 -c \"import sqlite3; "
          "print(sqlite3.connect('rows.db').execute('select id, name from items').fetchall())\"");
  EXPECT_EQ(db_status, 0) << rows;
  EXPECT_EQ(rows, "[(1, 'one')]\n");
}

// ---- the installed tree ----

TEST(InstalledPackage, HoldsNoInternalHeaderAndEveryIncludeResolvesInIt) {
  const fs::path include = kPrefix / "include" / "reelharbor";
  std::ifstream list(kWork / "internal_headers.txt");
  std::vector<std::string> internal;
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) internal.push_back(line);
  // Among them the helpers that only the libraries' own sources use.
  for (const char* expected :
       {"recorder/filler_detail.h", "download_manager/text.h", "download_manager/naming.h",
        "download_manager/session.h", "http/decoder.h"})
    EXPECT_NE(std::find(internal.begin(), internal.end(), expected), internal.end()) << expected;
  for (const auto& header : internal)
    EXPECT_FALSE(fs::exists(include / header)) << header << " is installed";

  // Whatever a program includes reaches only what the package holds.
  const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  int headers = 0;
  for (const auto& entry : fs::recursive_directory_iterator(include)) {
    if (entry.path().extension() != ".h") continue;
    ++headers;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, quoted)) {
        EXPECT_TRUE(fs::is_regular_file(include / match[1].str()))
            << fs::relative(entry.path(), include).string() << " includes " << match[1]
            << ", which is not installed";
      }
    }
  }
  EXPECT_GT(headers, 0);
}

// ---- a data folder that is not where the package was configured for ----

struct DataCase {
  const char* name;
  bool automation_beside;  // an empty "automation" folder beside the program
  bool own_configuration;  // a "qz_configs.ini" in the working folder
  // The folders the report names, "{bin}" and "{work}" standing for the
  // program's folder and its parent; empty: no report expected.
  const char* configs_looked_at;
  const char* suffixes_looked_at;
  const char* output;
  // A folder where the shipped configuration file would be, in the
  // "automation" folder beside the program: there, but nothing to read.
  bool configuration_unreadable = false;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string report(const std::string& file, const std::string& looked_at,
                   const std::string& instead) {
  const std::string chosen =
      looked_at.substr(looked_at.rfind(", ") == std::string::npos ? 0 : looked_at.rfind(", ") + 2);
  return "reelharbor: the data file \"" + file + "\" is not in " + chosen +
         " (folders looked at, in order: " + looked_at + "); " + instead + "\n";
}

void PrintTo(const DataCase& c, std::ostream* out) { *out << c.name; }

class MovedInstall : public testing::TestWithParam<DataCase> {};

TEST_P(MovedInstall, SaysOnceWhereItLookedAndGoesOnWithoutTheFile) {
  const DataCase& c = GetParam();
  if (fs::is_regular_file(fs::path(REELHARBOR_INSTALL_DATA_DIR) / "configs" / "configs.ini"))
    GTEST_SKIP() << "the package is installed in " << REELHARBOR_INSTALL_DATA_DIR
                 << ", so a moved program finds its data there";
  testing_support::WorkDir work;
  testing_support::HttpServer server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=1; Path=/");
    res.set_content("<html><head><title>t</title></head></html>", "text/html");
  });
  const fs::path bin = work.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(kPrefix / "bin" / "data_probe", bin / "data_probe");
  if (c.automation_beside) fs::create_directory(bin / "automation");
  if (c.configuration_unreadable) fs::create_directories(bin / "automation/configs/configs.ini");
  if (c.own_configuration)
    fs::copy_file(kPrefix / "share/reelharbor/configs/configs.ini", work.path() / "qz_configs.ini");
  const auto place = [&](std::string text) {
    text = replace_all(text, "{bin}", bin.string());
    text = replace_all(text, "{work}", work.path().string());
    return replace_all(text, "{configured}", REELHARBOR_INSTALL_DATA_DIR);
  };
  std::string expected;
  if (*c.configs_looked_at)
    expected += report("configs/configs.ini", place(c.configs_looked_at),
                       c.configuration_unreadable
                           ? "what is there cannot be read, so the built-in configuration "
                             "stands in for it"
                           : "the built-in configuration stands in for it");
  if (*c.suffixes_looked_at)
    expected += report("functions/suffixes.dat", place(c.suffixes_looked_at),
                       "the system's public-suffix list stands in for it");
  expected += c.output;

  const auto [status, output] =
      run((bin / "data_probe").string() + " read '" + server.url("/") + "'");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, expected);

  // A program that reads no data file says nothing, wherever it is.
  const auto [plain_status, plain] = run((bin / "data_probe").string());
  EXPECT_EQ(plain_status, 0) << plain;
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 2) << plain;
  EXPECT_EQ(plain.find("reelharbor:"), std::string::npos) << plain;
}

INSTANTIATE_TEST_SUITE_P(
    DataFolder, MovedInstall,
    testing::Values(DataCase{"AwayFromThePrefix", false, false,
                             "{bin}/automation, {work}/share/reelharbor, {configured}",
                             "{bin}/automation, {work}/share/reelharbor, {configured}",
                             "built-in configuration\n"},
                    DataCase{"BesideAnEmptyAutomationFolder", true, false, "{bin}/automation",
                             "{bin}/automation", "built-in configuration\n"},
                    DataCase{"WhereTheConfigurationIsAFolder", true, false, "{bin}/automation",
                             "{bin}/automation", "built-in configuration\n", true},
                    // Its own configuration file: only the suffix list is looked for.
                    DataCase{"WithItsOwnConfiguration", false, true, "",
                             "{bin}/automation, {work}/share/reelharbor, {configured}",
                             "configuration read\n"}),
    [](const testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

TEST(InstalledPackage, AProgramInThePrefixFindsItsDataAndSaysNothing) {
  testing_support::WorkDir work;
  testing_support::HttpServer server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><head><title>t</title></head></html>", "text/html");
  });
  const auto [status, output] =
      run((kPrefix / "bin" / "data_probe").string() + " read '" + server.url("/") + "'");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "configuration read\n");
}

// ---- every program the README shows, run on the local site ----

// consumer_build wrote the README's complete programs, in its order, as
// examples/example_<n>.cpp and built each as <prefix>/bin/readme_program_<n>.
std::vector<std::string> readme_programs() {
  std::vector<std::string> texts;
  for (int n = 1; fs::exists(kWork / "examples" / ("example_" + std::to_string(n) + ".cpp")); ++n)
    texts.push_back(
        testing_support::read_file(kWork / "examples" / ("example_" + std::to_string(n) + ".cpp")));
  return texts;
}

// The files the site serves; the report only to a client holding the cookie
// its front page sets.
const std::string kFileA = testing_support::byte_pattern(3000, 1);
const std::string kFileB = testing_support::byte_pattern(5000, 2);
const std::string kFileC = "the third file\n";
const std::string kReport = testing_support::byte_pattern(2048, 3);

// One site for every program: a front page with links that sets a cookie, a
// login that sets the user's cookie and an account page that reads it, and files.
void serve_site(testing_support::HttpServer& site) {
  auto& server = site.server();
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=42; Path=/");
    res.set_content(
        "<html><head><title>Front page</title></head><body>"
        "<a href='/a'>A</a> <a href='http://other.example/b'>B</a></body></html>",
        "text/html");
  });
  server.Get("/login", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Set-Cookie", "user=" + req.get_param_value("user") + "; Path=/");
    res.set_content("<html><head><title>Logged in</title></head></html>", "text/html");
  });
  server.Get("/account", [](const httplib::Request& req, httplib::Response& res) {
    const std::string cookies = req.get_header_value("Cookie");
    const std::regex user_cookie("(^|; )user=([^;]*)");
    std::smatch match;
    const std::string user =
        std::regex_search(cookies, match, user_cookie) ? match[2].str() : "nobody";
    res.set_content("<html><head><title>Account of " + user + "</title></head><body><p id='name'>" +
                        user + "</p></body></html>",
                    "text/html");
  });
  const auto file = [&](const char* path, const std::string& body) {
    server.Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  };
  file("/files/a.zip", kFileA);
  file("/files/b.iso", kFileB);
  file("/files/c.txt", kFileC);
  server.Get("/files/report.pdf", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Cookie").find("sid=42") == std::string::npos) {
      res.status = 403;
      return;
    }
    res.set_content(kReport, "application/pdf");
  });
}

// A workbook's first sheet as lines of "cell=value", and its links as
// "cell->target", read back by Python's own zip and XML readers.
std::pair<int, std::string> sheet_of(const fs::path& workbook) {
  const fs::path script = workbook.parent_path() / "sheet_of.py";
  std::ofstream(script) <<
      R"(import sys, zipfile, xml.etree.ElementTree as ET
main = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
rel = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id'
z = zipfile.ZipFile(sys.argv[1])
shared = [''.join(t.text or '' for t in si.iter(main + 't'))
          for si in ET.fromstring(z.read('xl/sharedStrings.xml')).findall(main + 'si')]
sheet = ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
def value(c):
    v = c.find(main + 'v').text
    return shared[int(v)] if c.get('t') == 's' else v
for row in sheet.find(main + 'sheetData'):
    print(' '.join(c.get('r') + '=' + value(c) for c in row))
links = list(sheet.iter(main + 'hyperlink'))
if links:
    rels = ET.fromstring(z.read('xl/worksheets/_rels/sheet1.xml.rels'))
    targets = {r.get('Id'): r.get('Target') for r in rels}
    for link in links:
        print(link.get('ref') + '->' + targets[link.get(rel)])
)";
  return run("/usr/bin/python3 '" + script.string() + "' '" + workbook.string() + "'");
}

struct ProgramRun {
  const char* name;
  // A text that only this program of the README holds.
  const char* marker;
  // Its addresses are written in its text: it is edited to name the site
  // and built here, as a user would point it at a site of their own.
  bool edited;
  // The command's arguments and what it prints; "{site}" stands for the
  // site's address, "{work}" for the working folder.
  const char* arguments;
  int status;
  const char* output;
  // Files it saves, relative to the working folder, with their content; a
  // workbook ("*.xlsx") with its first sheet as sheet_of reads it.
  std::vector<std::pair<std::string, std::string>> files;
};

// Its name, in the test's listing.
void PrintTo(const ProgramRun& c, std::ostream* out) { *out << c.name; }

class ReadmeProgram : public testing::TestWithParam<ProgramRun> {};

TEST_P(ReadmeProgram, RunsOnTheLocalSite) {
  const ProgramRun& c = GetParam();
  const std::vector<std::string> programs = readme_programs();
  std::size_t index = programs.size();
  for (std::size_t i = 0; i < programs.size(); ++i)
    if (programs[i].find(c.marker) != std::string::npos) index = i;
  ASSERT_LT(index, programs.size()) << "no README program holds " << c.marker;

  testing_support::WorkDir work;
  testing_support::HttpServer site;
  serve_site(site);
  const auto place = [&](std::string text) {
    text = replace_all(text, "{site}", site.url(""));
    return replace_all(text, "{work}", work.path().string());
  };

  fs::path program = kPrefix / "bin" / ("readme_program_" + std::to_string(index + 1));
  if (c.edited) {
    const std::string text = programs[index];
    ASSERT_NE(text.find("https://example.org"), std::string::npos);
    {
      std::ofstream out(kWork / "edited" / "main.cpp", std::ios::trunc);
      out << replace_all(text, "https://example.org", site.url(""));
    }
    const auto [built, log] =
        run(std::string(REELHARBOR_CMAKE) + " --build '" + (kWork / "edited-build").string() + "'");
    ASSERT_EQ(built, 0) << log;
    program = kPrefix / "bin" / "readme_edited";
  }

  // A program that hangs fails here rather than holding the suite.
  const auto [status, output] =
      run("timeout -k 10 120 '" + program.string() + "' " + place(c.arguments));
  EXPECT_EQ(status, c.status << 8) << output;
  EXPECT_EQ(output, place(c.output));
  for (const auto& [name, content] : c.files) {
    const fs::path file = work.path() / name;
    if (file.extension() == ".xlsx") {
      const auto [read, sheet] = sheet_of(file);
      EXPECT_EQ(read, 0) << sheet;
      EXPECT_EQ(sheet, content) << name;
    } else {
      EXPECT_EQ(testing_support::read_file(file), content) << name;
    }
  }
}

const std::vector<ProgramRun> kRuns = {
    ProgramRun{"StaticElements",
               "make_session_ele",
               false,
               "",
               0,
               "2\nSecond item\n/a\nFirst\nSecond item\n"
               "<NoneElement method=child(), locator=tag:p, index=1, ele_only=True>\n",
               {}},
    ProgramRun{"SessionPage",
               "SessionPage::create(options)",
               false,
               "'{site}/'",
               0,
               // Links come made absolute against the page's address.
               "Front page\n{site}/a\nhttp://other.example/b\n\"sid\"\n",
               {}},
    // As root, which CI is, Chromium starts only because of the
    // program's own --no-sandbox guard.
    ProgramRun{"DualMode", "WebPage::create", false, "'{site}'", 0, "me\nAccount of me\n", {}},
    ProgramRun{"RowRecorder",
               "Recorder::create(path",
               false,
               "",
               0,
               "out/rows.csv\nout/rows.xlsx\nout/rows.txt\nout/rows.jsonl\nout/rows.json\n",
               {{"out/rows.csv", "id,name\r\n1,first\r\n2,second\r\n3,third\r\n4,fourth\r\n"},
                {"out/rows.xlsx",
                 "A1=id B1=name\nA2=1 B2=first\nA3=2 B3=second\nA4=3 B4=third\n"
                 "A5=4 B5=fourth\n"},
                {"out/rows.txt", "1 first\n2 second\n3 third\n4 fourth\n"},
                {"out/rows.jsonl",
                 "{\"id\": 1, \"name\": \"first\"}\n[2, \"second\"]\n[3, \"third\"]\n"
                 "[4, \"fourth\"]\n"},
                {"out/rows.json",
                 "[{\"id\": 1, \"name\": \"first\"}, [2, \"second\"], [3, \"third\"], "
                 "[4, \"fourth\"]]"}}},
    ProgramRun{"Filler",
               "Filler::create",
               false,
               "",
               0,
               "row 2: id 1\nrow 4: id 3\n0 rows left\n",
               {{"out/todo.xlsx",
                 "A1=id B1=name C1=result\n"
                 "A2=1 B2=first C2=done D2=https://example.org/1\n"
                 "A3=2 B3=second C3=done\n"
                 "A4=3 B4=third C4=done D4=https://example.org/3\n"
                 "D2->https://example.org/1\nD4->https://example.org/3\n"}}},
    // The two missions it added, then the progress of its one-file call.
    ProgramRun{
        "DownloadManager",
        "Fetchwell manager(",
        true,
        "",
        0,
        "1 success {work}/downloads/a.zip\n2 success {work}/downloads/disc.iso\n"
        "url：{site}/files/c.txt\n文件名：c.txt\n目标路径：{work}/downloads/c.txt\n"
        "\r100% 下载完成 {work}/downloads/c.txt\n\n",
        {{"downloads/a.zip", kFileA}, {"downloads/disc.iso", kFileB}, {"downloads/c.txt", kFileC}}},
    ProgramRun{"PageDownload",
               "page->download()",
               false,
               "'{site}/' '{site}/files/report.pdf'",
               0,
               "成功 {work}/downloads/report.pdf\n",
               {{"downloads/report.pdf", kReport}}}};

INSTANTIATE_TEST_SUITE_P(EveryOne, ReadmeProgram, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<ProgramRun>& info) {
                           return std::string(info.param.name);
                         });

// Each program of the README is run above, the first by
// TheReadmeExampleRunsAsWritten: a program added to the README without a run
// here fails.
TEST(ReadmeProgram, EachOneHasItsRun) {
  const std::vector<std::string> programs = readme_programs();
  ASSERT_FALSE(programs.empty());
  EXPECT_EQ(programs[0], testing_support::read_file(kWork / "source" / "main.cpp"))
      << "the first program is the one TheReadmeExampleRunsAsWritten runs";
  for (std::size_t i = 1; i < programs.size(); ++i) {
    const auto runs = std::count_if(kRuns.begin(), kRuns.end(), [&](const ProgramRun& c) {
      return programs[i].find(c.marker) != std::string::npos;
    });
    EXPECT_EQ(runs, 1) << "README program " << i + 1 << ":\n" << programs[i];
  }
  for (const auto& c : kRuns) EXPECT_EQ(programs[0].find(c.marker), std::string::npos) << c.name;
}

}  // namespace
