// The message catalogue: every error text, detail label, condition phrase and
// notice of the library, in Chinese (`Texts`) and English (`English`).
//
// Nothing in the library spells a message at the point of use: it reads the
// active table, `Settings::_lang()`, by key and composes with `join`:
//
//   const Texts& t = Settings::_lang();
//   t.join({t.get(txt::INCORRECT_VAL_), "timeout"}, {{"ALLOW_VAL", 5}});
//   // "\nThe timeout parameter value is incorrect.\nAllow Value: 5\nVersion: 4.1.1.2"
//
// The two tables exist once each for the life of the process and never change,
// so every member here may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/functions/texts_keys.h"
#include "common/value.h"

namespace automation {

// Labelled detail values of a message, in the order they are shown. A name that
// is a catalogue key (`TIP`, `METHOD`) is shown as that entry's text; any other
// name (`url`, `JS`) is shown as it is.
using Details = std::vector<std::pair<std::string, common::Value>>;

// The Chinese table, and the base of the catalogue.
class Texts {
 public:
  // The one Chinese table.
  static const Texts& table();

  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;

  // The entry named `key` in this table, or `key` itself when there is none
  // (lower-case and mixed-case texts are never keys, so "Tip" comes back as is).
  std::string get(std::string_view key) const;
  std::string get(const char* key) const { return get(std::string_view(key)); }
  std::string get(const std::string& key) const { return get(std::string_view(key)); }
  // Any value: a text as above, every other value unchanged.
  common::Value get(const common::Value& item) const;

  // Composes a message: a line break and `args[0]` with each "{}" replaced by
  // the text form of the next value of `args` ("{{" and "}}" stand for single
  // braces, values beyond the placeholders are ignored), then one line
  // "<label>: <value>" per detail, the version line last. With no `args` the
  // main part is empty; an empty `args[0]` still gives its empty line.
  //
  // Throws common::TypeError when `args[0]` is not a text and
  // std::invalid_argument when it holds more "{}" than there are values or any
  // other brace field.
  std::string join(const std::vector<common::Value>& args, const Details& kwargs = {}) const;

  // The accepted language name of this table: "zh_cn" or "en".
  std::string_view code() const { return code_; }

  // Every key, in catalogue order.
  static const std::vector<std::string_view>& keys();

 protected:
  Texts(std::string_view code, bool english);

 private:
  std::string_view code_;
  std::vector<std::string> texts_;  // by the index of the key in keys()
};

// The English table: the same keys, English texts.
class English : public Texts {
 public:
  // The one English table.
  static const English& table();

 private:
  English();
};

// The table of a language name: "zh_cn" or "cn" give `Texts`, "en" gives
// `English`, in any case. Without a name the table follows the user's locale
// (LC_ALL, else LC_CTYPE, else LANG, without its encoding): English when the
// language begins with "en" or holds "english" and does not begin with "zh" or
// hold "chinese"; Chinese otherwise, also for "C", "POSIX" or no locale.
// Throws std::invalid_argument for any other name.
const Texts& get_txt_class(std::optional<std::string_view> code = std::nullopt);

}  // namespace automation
