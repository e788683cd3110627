// The configuration reader and writer against the reference readers of the
// language the file format comes from (run through tests/data/config_oracle.py):
// the same texts go to both, and every answer must agree, except for inputs
// that use forms this reader deliberately reads as plain text.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "automation/configs/ini.h"
#include "automation/configs/literal.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "common/value.h"
#include "tests/support/work_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using common::Value;

std::optional<fs::path> find_python() {
  if (fs::exists("/usr/bin/python3")) return fs::path("/usr/bin/python3");
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && ::access((fs::path(d) / "python3").c_str(), X_OK) == 0)
      return fs::path(d) / "python3";
  return std::nullopt;
}

// Runs the reference script on `requests` and returns its answers.
Json ask_oracle(const fs::path& python, const Json& requests, const fs::path& folder) {
  const fs::path in = folder / "requests.json", out = folder / "answers.json";
  std::ofstream(in, std::ios::binary) << requests.dump();
  const std::string script = std::string(REELHARBOR_TEST_DATA_DIR) + "/config_oracle.py";
  std::vector<std::string> args = {python.string(), script, in.string(), out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return Json();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Json();
  std::ifstream answers(out, std::ios::binary);
  std::stringstream ss;
  ss << answers.rdbuf();
  return common::parse_lenient(ss.str());
}

Json tag(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::none:
      return {{"None", nullptr}};
    case Value::Kind::boolean:
      return {{"bool", v.as_bool()}};
    case Value::Kind::integer:
      return {{"int", std::to_string(v.as_int())}};
    case Value::Kind::real:
      return {{"float", common::format_float(v.as_double())}};
    case Value::Kind::text:
      return {{"str", v.as_text()}};
    case Value::Kind::bytes:
      return {{"bytes", v.as_text()}};
    case Value::Kind::dict: {
      Json entries = Json::array();
      for (const auto& [k, x] : v.entries()) entries.push_back({tag(k), tag(x)});
      return {{"dict", entries}};
    }
    default: {
      Json items = Json::array();
      for (const auto& x : v.items()) items.push_back(tag(x));
      return {{v.is_list() ? "list" : v.is_tuple() ? "tuple" : "set", items}};
    }
  }
}

// Sets have no order: compare their elements sorted.
Json canonical(const Json& t) {
  if (t.is_array()) {
    Json out = Json::array();
    for (const auto& x : t) out.push_back(canonical(x));
    return out;
  }
  if (!t.is_object()) return t;
  Json out = Json::object();
  for (const auto& [k, x] : t.items()) out[k] = canonical(x);
  if (out.contains("set")) {
    auto& items = out["set"];
    std::vector<std::string> dumped;
    for (const auto& x : items) dumped.push_back(x.dump());
    std::sort(dumped.begin(), dumped.end());
    items = Json::array();
    for (const auto& d : dumped) items.push_back(Json::parse(d));
  }
  return out;
}

// ---- the corpus ----

const char* const kLiteralTexts[] = {
    "None",
    "True",
    "False",
    "none",
    "true",
    "10",
    "-10",
    "+10",
    "- 10",
    "--10",
    "-(10)",
    "(-10)",
    "0",
    "00",
    "007",
    "1.",
    ".5",
    "1e5",
    "1E-5",
    "1.5e+300",
    "1e400",
    "-1e400",
    "1e-400",
    "9223372036854775807",
    "-9223372036854775808",
    "4.9e-324",
    "2.2250738585072014e-308",
    "0.1",
    "123456789012345678.0",
    "'a'",
    "\"a\"",
    "'it''s'",
    "\"it's\"",
    "'\\''",
    "'\\\\'",
    "'\\x41'",
    "'\\u00e9'",
    "'\\U0001f600'",
    "'\\101'",
    "'\\0'",
    "'\\400'",
    "'\\q'",
    "'\\x4'",
    "'a\\tb'",
    "'\\a\\b\\f\\v'",
    "'中文'",
    "'é'",
    "[]",
    "[1]",
    "[1,]",
    "[1,,]",
    "[,]",
    "()",
    "(1)",
    "(1,)",
    "((1,),)",
    "{}",
    "{1}",
    "{1,}",
    "{1: 2}",
    "{1: 2,}",
    "{'a': 1, 'a': 2}",
    "{1: 'x', True: 'y', 1.0: 'z'}",
    "{1, True, 1.0}",
    "{(1, 2): 3}",
    "{[1]: 2}",
    "{{}}",
    "{(1, [2])}",
    "set()",
    "set( )",
    "set ( )",
    "set(())",
    "set([1])",
    "frozenset()",
    "[1, 'a', None, (2.5, [True])]",
    "{'k': {'n': [1, {2}]}}",
    " 10",
    "10 ",
    "\t10\t",
    "\n10",
    "10\n",
    "\n\n10\n\n",
    "\n  10",
    "# c\n10",
    "10 # c",
    "10 ; c",
    "[1,\n2]",
    "[1, # c\n 2]",
    "(\n1,\n)",
    "{\n'a':\n1}",
    "1\n2",
    "[1]\n[2]",
    "\f10",
    "1 2",
    "1+2",
    "2*3",
    "chrome",
    "127.0.0.1:9222",
    "/usr/bin/chromium",
    "C:\\x",
    "",
    " ",
    "#",
    "print(1)",
    "__import__('os')",
    "[x]",
    "lambda: 0",
    "not True",
    "1 < 2",
    "-True",
    "-'a'",
    "+(1)",
    "{**{}}",
    "[*[]]",
    "{1: 2, 3}",
    "{1, 2: 3}",
    "'abc",
    "abc'",
    "'a\nb'",
    "'''a'''",
    "1_0",
    "0x10",
    "2j",
    "b'x'",
    "r'x'",
    "...",
    "1, 2",
    "'a' 'b'",
    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
    "]]]]]]]]]]",
};

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Value value(int depth) {
    const int kind = pick(depth > 0 ? 11 : 7);
    switch (kind) {
      case 0:
        return Value();
      case 1:
        return pick(2) == 1;
      case 2:
        return integer();
      case 3:
        return real();
      case 4:
      case 5:
      case 6:
        return Value(text());
      case 7:
        return Value::list(items(depth));
      case 8:
        return Value::tuple(items(depth));
      case 9:
        return pick(2) ? Value::set() : Value::set({Value(text())});  // one order only
      default: {
        Value::Entries entries;
        const int n = pick(4);
        for (int i = 0; i < n; ++i)
          entries.emplace_back(
              i % 2 ? Value("k" + std::to_string(i) + text()) : Value(Value::tuple({i, "t"})),
              value(depth - 1));
        return Value::dict(std::move(entries));
      }
    }
  }

  // `text` with one small random change that keeps it valid UTF-8, as every
  // text read from a configuration file is.
  std::string mutate(const std::string& text) {
    for (;;) {
      std::string out = change(text);
      if (valid_utf8(out)) return out;
    }
  }

  static bool valid_utf8(const std::string& s) {
    try {
      (void)Json(s).dump();
      return true;
    } catch (const Json::exception&) {
      return false;
    }
  }

  std::string change(std::string text) {
    static const std::string alphabet = " ,()[]{}:'\"\\-+.e0123456789#\nNoTrueset";
    const std::size_t at =
        text.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(text.size())));
    switch (pick(4)) {
      case 0:
        if (!text.empty()) text.erase(at, 1);
        break;
      case 1:
        text.insert(at, 1,
                    alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))]);
        break;
      case 2:
        if (!text.empty())
          text[at] = alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
        break;
      default:
        if (at + 1 < text.size()) std::swap(text[at], text[at + 1]);
    }
    return text;
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    static const char* const pool[] = {"a",
                                       "Z",
                                       " ",
                                       "'",
                                       "\"",
                                       "\\",
                                       "\t",
                                       "\n",
                                       "\r",
                                       "\x01",
                                       "\x1f",
                                       "\x7f",
                                       "#",
                                       ";",
                                       "=",
                                       ":",
                                       "%",
                                       "é",
                                       "中",
                                       "😀",
                                       "\xc2\x85",
                                       "\xc2\xa0",
                                       "\xc2\xad",
                                       "\xe2\x80\x8b",
                                       "\xe2\x80\xa8",
                                       "\xe3\x80\x80",
                                       "\xee\x80\x80",
                                       "\xef\xbf\xbf",
                                       "\xf4\x8f\xbf\xbf",
                                       "\xf3\xa0\x80\x81",
                                       "0"};
    std::string s;
    const int n = pick(7);
    for (int i = 0; i < n; ++i) s += pool[pick(static_cast<int>(std::size(pool)))];
    return s;
  }

 private:
  std::mt19937 rng_;

  Value integer() {
    switch (pick(3)) {
      case 0:
        return pick(21) - 10;
      case 1:
        return static_cast<std::int64_t>(rng_()) * (pick(2) ? 1 : -1);
      default:
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(rng_()) << 32) | rng_());
    }
  }

  Value real() {
    static const double special[] = {
        0.0,      -0.0, 1.0, 0.5, 1e15, 1e16, 1e-4, 1e-5, 123.456, 5e-324, 1.7976931348623157e308,
        0.1 + 0.2};
    if (pick(3) == 0) return special[pick(static_cast<int>(std::size(special)))];
    const double mantissa = std::uniform_real_distribution<double>(0.5, 1.0)(rng_);
    return std::ldexp(pick(2) ? mantissa : -mantissa, pick(2000) - 1000);
  }

  Value::Items items(int depth) {
    Value::Items out;
    const int n = pick(4);
    for (int i = 0; i < n; ++i) out.push_back(value(depth - 1));
    return out;
  }
};

const char* const kIniTexts[] = {
    "[paths]\ndownload_path = \ntmp_path = \n\n[chromium_options]\naddress = 127.0.0.1:9222\n"
    "arguments = ['--a', '--b']\nprefs = {'x': 0}\n",
    "[DEFAULT]\nd = 1\n[s]\na = one\n  two\n\n  three\nb: 2\n# c\n; d\n[t]\nd = 3\nE = x=y:z\n",
    "[s]\nv =\n\tfirst\n\t\n\tsecond\nw = 100% $HOME\n[ odd name ]\n[x]y]\nk = [1,\n    2]\n",
};

const char* const kIniLines[] = {
    "",          "  ",
    "\t",        "# c",
    "  ; c",     "[s]",
    "[DEFAULT]", "[t] tail",
    "[]",        "a=1",
    "A : 2",     "x",
    "  cont",    "\tcont",
    "=v",        "key = 'q' ; c",
    "é = ü",     "  [u]",
    "[s]]",      "b =",
    "\x1c",      "\xe3\x80\x80k = v\xe3\x80\x80",
};

std::string mutate_ini(Generator& g, const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const int changes = 1 + g.pick(3);
  for (int c = 0; c < changes; ++c) {
    const std::size_t at =
        lines.empty() ? 0 : static_cast<std::size_t>(g.pick(static_cast<int>(lines.size())));
    switch (g.pick(5)) {
      case 0:
        if (!lines.empty()) lines.erase(lines.begin() + static_cast<long>(at));
        break;
      case 1:
        if (!lines.empty()) lines.insert(lines.begin() + static_cast<long>(at), lines[at]);
        break;
      case 2:
        if (!lines.empty()) lines[at] = (g.pick(2) ? "  " : "\t") + lines[at];
        break;
      default:
        lines.insert(lines.begin() + static_cast<long>(at),
                     kIniLines[g.pick(static_cast<int>(std::size(kIniLines)))]);
    }
  }
  const char* const ends[] = {"\n", "\r\n", "\r"};
  const std::string end = ends[g.pick(6) / 4 ? g.pick(3) : 0];
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += lines[i] + (i + 1 < lines.size() || g.pick(2) ? end : "");
  return out;
}

class Oracle : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = find_python();
    if (!python_) GTEST_SKIP() << "python3 is not installed: the reference readers are missing";
  }

  Json ask(const Json& requests) {
    Json answers = ask_oracle(*python_, requests, dir_.path());
    EXPECT_TRUE(answers.is_array() && answers.size() == requests.size())
        << "the reference script failed";
    return answers.is_array() ? answers : Json::array();
  }

  std::optional<fs::path> python_;
  testing_support::WorkDir dir_;
};

TEST_F(Oracle, LiteralReaderAgrees) {
  std::vector<std::string> texts(std::begin(kLiteralTexts), std::end(kLiteralTexts));
  Generator g(20240611);
  for (int i = 0; i < 400; ++i) texts.push_back(common::repr(g.value(3)));
  const std::size_t bases = texts.size();
  for (std::size_t i = 0; i < bases; ++i)
    for (int m = 0; m < 4; ++m) texts.push_back(g.mutate(texts[i]));

  Json requests = Json::array();
  for (const auto& t : texts) requests.push_back({{"op", "literal"}, {"text", t}});
  const Json answers = ask(requests);
  std::size_t compared = 0, open = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Json& a = answers[i];
    const auto mine = automation::parse_literal(texts[i]);
    if (a.contains("open")) {
      ++open;
      continue;
    }
    ++compared;
    if (a.contains("text")) {
      EXPECT_FALSE(mine) << "read as a literal: " << Json(texts[i]).dump() << " -> "
                         << common::repr(*mine);
    } else if (!mine) {
      ADD_FAILURE() << "not read as a literal: " << Json(texts[i]).dump() << ", reference "
                    << a["value"].dump();
    } else {
      EXPECT_EQ(canonical(tag(*mine)), canonical(a["value"])) << Json(texts[i]).dump();
    }
  }
  std::cout << compared << " texts compared, " << open << " in forms read as text on purpose\n";
}

TEST_F(Oracle, WriterNotationAgrees) {
  Generator g(777);
  std::vector<Value> values;
  for (int i = 0; i < 400; ++i) values.push_back(g.value(3));
  Json requests = Json::array();
  for (const auto& v : values) requests.push_back({{"op", "repr"}, {"value", tag(v)}});
  const Json answers = ask(requests);
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(common::repr(values[i]), answers[i]["repr"].get<std::string>());
}

TEST_F(Oracle, IniReaderAndWriterAgree) {
  std::vector<std::string> texts(std::begin(kIniTexts), std::end(kIniTexts));
  Generator g(4242);
  for (const char* base : kIniTexts)
    for (int m = 0; m < 150; ++m) texts.push_back(mutate_ini(g, base));

  Json requests = Json::array();
  for (const auto& t : texts) requests.push_back({{"op", "ini"}, {"text", t}});
  const Json answers = ask(requests);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Json& a = answers[i];
    if (a.contains("open")) continue;
    const std::string shown = Json(texts[i]).dump();
    automation::IniDocument doc;
    try {
      doc.read_string(texts[i], "t.ini");
    } catch (const common::ParsingError& e) {
      EXPECT_EQ(std::string(e.what()), a.value("error", std::string("<no error>"))) << shown;
      continue;
    }
    if (a.contains("error")) {
      ADD_FAILURE() << "read without error: " << shown << ", reference: " << a["error"];
      continue;
    }
    Json sections = Json::array();
    for (const auto& name : std::vector<std::string>{"DEFAULT"}) {
      Json items = Json::array();
      for (const auto& [k, v] : doc.items(name)) items.push_back({k, v});
      sections.push_back({name, items});
    }
    for (const auto& name : doc.sections()) {
      Json items = Json::array();
      for (const auto& [k, v] : doc.items(name)) items.push_back({k, v});
      sections.push_back({name, items});
    }
    EXPECT_EQ(sections, a["sections"]) << shown;
    EXPECT_EQ(doc.write(), a["written"].get<std::string>()) << shown;
  }
}

}  // namespace
