// The INI dialect of the configuration file, read and written raw: "%" and "$"
// mean nothing, values are plain texts.
//
// Reading:
//   - UTF-8 text, lines ending in LF, CR LF or CR; a leading byte-order mark is
//     ignored.
//   - "[name]" opens a section: the name lies between the first "[" and the
//     last "]" of the line, kept as written; section names are case-sensitive.
//   - "name = value" or "name: value" is an item: the name runs to the first
//     "=" or ":", blanks around name and value are dropped, and the name is
//     lower-cased (item names are case-insensitive).
//   - A line whose first non-blank character is "#" or ";" is a comment; there
//     are no comments after a value.
//   - A line indented deeper than its item's line continues the value (joined
//     with line breaks); empty lines inside a value belong to it, empty lines at
//     its end do not.
//   - Errors (common::ParsingError, naming the source and the line): an item
//     before the first section, a section or an item given twice, a line that is
//     neither header, comment, item nor continuation.
//   - The section "DEFAULT" is not listed among the sections; its items are part
//     of every other section unless the section has its own of that name.
// Writing: "DEFAULT" first when it has items, then each section as "[name]",
// one "name = value" line per item and an empty line; a line break inside a
// value becomes a line break and a tab, so that it reads back as continuation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace automation {

// The sections and items of one configuration file, in their order.
class IniDocument {
 public:
  using Items = std::vector<std::pair<std::string, std::string>>;

  static constexpr std::string_view kDefaultSection = "DEFAULT";

  // Adds the content of `text` (UTF-8) to the document; `source` names it in
  // errors. Throws common::ParsingError for a malformed text, std::invalid_argument
  // for one that is not valid UTF-8.
  void read_string(std::string_view text, const std::string& source = "<string>");
  // Reads a file as `read_string` does. Returns false, reading nothing, when the
  // file cannot be opened (missing, a folder, no permission).
  bool read_file(const std::filesystem::path& file);
  // The whole document in the written form.
  std::string write() const;

  // The section names in order, "DEFAULT" not included.
  std::vector<std::string> sections() const;
  bool has_section(std::string_view section) const;
  // Adds an empty section at the end; an existing one is left as it is.
  void add_section(std::string_view section);

  // The value of an item, "DEFAULT" included; empty when the item is missing.
  // Throws common::NoSectionError for a missing section.
  std::optional<std::string> get(std::string_view section, std::string_view item) const;
  // Every item of a section: those of "DEFAULT" first (a section's own value in
  // their place), then the section's own. Throws common::NoSectionError.
  Items items(std::string_view section) const;
  // Sets an item, keeping its place when it exists. Throws common::NoSectionError.
  void set(std::string_view section, std::string_view item, std::string value);
  // Removes an item; returns whether it existed. Throws common::NoSectionError.
  bool remove(std::string_view section, std::string_view item);

  // How item names are stored: lower-cased, Unicode-aware.
  static std::string item_key(std::string_view name);

 private:
  struct Section {
    std::string name;
    Items items;
  };
  Section defaults_{std::string(kDefaultSection), {}};
  std::vector<Section> sections_;

  Section* find(std::string_view section);
  const Section* find(std::string_view section) const;
  Section& existing(std::string_view section);
  const Section& existing(std::string_view section) const;
};

}  // namespace automation
