#include "automation/functions/texts.h"

#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

#include "automation/functions/texts_table.h"
#include "automation/version.h"
#include "common/ascii.h"
#include "common/errors.h"

// The address of the project's page for problem reports, which ends both
// "FEEDBACK" texts. A packager sets it with -DREELHARBOR_ISSUE_URL="...".
#ifndef REELHARBOR_ISSUE_URL
#define REELHARBOR_ISSUE_URL ""
#endif

namespace automation {

namespace {

// The tables below are made once and never destroyed: a connection thread
// still forming an error message while the process exits must not find them
// gone.
const std::unordered_map<std::string_view, std::size_t>& key_index() {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, std::size_t>;
    for (std::size_t i = 0; i < detail::kTextEntries.size(); ++i) {
      m->emplace(detail::kTextEntries[i].key, i);
    }
    return m;
  }();
  return *index;
}

// Fills the "{}" of `text` in order. Strict: anything but "{}", "{{" and "}}"
// and a placeholder without a value throw; lenient: they stay as written.
std::string format_main(const std::string& text, const std::vector<common::Value>& args,
                        bool strict) {
  std::string out;
  out.reserve(text.size());
  std::size_t next = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char after = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '{' && after == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && after == '}') {
      out += '}';
      ++i;
    } else if (c == '{' && after == '}') {
      if (next < args.size()) {
        out += common::str(args[next++]);
      } else if (strict) {
        throw std::invalid_argument("the message \"" + text + "\" has more {} than values");
      } else {
        out += "{}";
      }
      ++i;
    } else if ((c == '{' || c == '}') && strict) {
      throw std::invalid_argument("the message \"" + text +
                                  "\" has a brace that is no {} placeholder");
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Texts::Texts(std::string_view code, bool english) : code_(code) {
  texts_.reserve(detail::kTextEntries.size());
  for (const auto& entry : detail::kTextEntries) {
    std::string text(english ? entry.english : entry.chinese);
    if (entry.key == txt::FEEDBACK) text += REELHARBOR_ISSUE_URL;
    texts_.push_back(std::move(text));
  }
}

const Texts& Texts::table() {
  static const auto* chinese = new Texts("zh_cn", false);
  return *chinese;
}

English::English() : Texts("en", true) {}

const English& English::table() {
  static const auto* english = new English;
  return *english;
}

const std::vector<std::string_view>& Texts::keys() {
  static const auto* all = [] {
    auto* v = new std::vector<std::string_view>;
    for (const auto& entry : detail::kTextEntries) v->push_back(entry.key);
    return v;
  }();
  return *all;
}

// Every key is upper case, so testing that a text is upper case before looking
// it up changes no answer: a text that is no key comes back unchanged either way.
std::string Texts::get(std::string_view key) const {
  const auto& index = key_index();
  const auto it = index.find(key);
  return it == index.end() ? std::string(key) : texts_[it->second];
}

common::Value Texts::get(const common::Value& item) const {
  if (!item.is_text()) return item;
  return common::Value(get(std::string_view(item.as_text())));
}

std::string Texts::join(const std::vector<common::Value>& args, const Details& kwargs) const {
  return detail::compose(*this, args, kwargs, true);
}

std::string detail::compose(const Texts& table, const std::vector<common::Value>& args,
                            const Details& kwargs, bool strict) {
  std::string out;
  if (!args.empty()) {
    const common::Value& main = args.front();
    out += '\n';
    if (main.is_text()) {
      out += format_main(main.as_text(), args, strict);
    } else if (strict) {
      throw common::TypeError("the main text of a message must be a text, not " +
                              common::repr(main));
    } else {
      out += common::str(main);
    }
  }
  out += '\n';
  bool version_given = false;
  bool first = true;
  const auto line = [&](std::string_view name, const std::string& value) {
    if (!first) out += '\n';
    first = false;
    out += table.get(name);
    out += ": ";
    out += value;
  };
  for (const auto& [name, value] : kwargs) {
    if (name == txt::VERSION) {
      version_given = true;
      line(name, std::string(version));
    } else {
      line(name, common::str(value));
    }
  }
  if (!version_given) line(txt::VERSION, std::string(version));
  return out;
}

std::string detail::locale_language() {
  std::string name;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") name.clear();
  return name;
}

const Texts& get_txt_class(std::optional<std::string_view> code) {
  std::string name;
  if (code) {
    name = common::ascii_lower(*code);
  } else {
    // A locale that names no language reads as "None", which picks Chinese.
    std::string language = detail::locale_language();
    language = common::ascii_lower(language.empty() ? "None" : language);
    const bool chinese =
        language.starts_with("zh") || language.find("chinese") != std::string::npos;
    const bool english =
        language.starts_with("en") || language.find("english") != std::string::npos;
    name = !chinese && english ? "en" : "zh_cn";
  }
  if (name == "zh_cn" || name == "cn") return Texts::table();
  if (name == "en") return English::table();
  throw std::invalid_argument("lang must be one of zh_cn, cn, en");
}

}  // namespace automation
