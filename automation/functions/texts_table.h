// The catalogue's internals shared by texts.cpp, the generated rows and the
// error classes; not part of the library's interface.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.h"

namespace automation {
class Texts;
}

namespace automation::detail {

struct TextEntry {
  std::string_view key;
  std::string_view chinese;
  std::string_view english;
};

inline constexpr std::size_t kTextCount = 157;

// In catalogue order: detail labels, default texts of the error classes, then
// messages, phrases and notices (texts_table.cpp, generated).
extern const std::array<TextEntry, kTextCount> kTextEntries;

// `join` (strict), and the lenient form that an error's message uses: there a
// placeholder without a value and a brace that is no placeholder are kept as
// written instead of failing, since a message is read long after it was made
// and reading it must not throw.
std::string compose(const Texts& table, const std::vector<common::Value>& args,
                    const std::vector<std::pair<std::string, common::Value>>& kwargs, bool strict);

// The language part of the user's locale as the environment names it (LC_ALL,
// then LC_CTYPE, then LANG; the first that is set and not empty), without its
// encoding or modifier; empty for "C", "POSIX" or no locale at all.
std::string locale_language();

}  // namespace automation::detail
