// The zip package under a workbook, read defensively: files come from other
// programs and other people, so every entry is size-checked while it is
// inflated, XML parts may carry no document type declaration, and
// relationship targets must stay inside the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace xlsx {

// A workbook file that cannot be read: the message names the file and, where
// one is at fault, the part.
class InvalidFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a loaded package may hold at most.
struct ReadLimits {
  std::size_t max_entries = 10000;
  std::uint64_t max_entry_size = 512ull << 20;   // bytes after inflating one entry
  std::uint64_t max_total_size = 2048ull << 20;  // bytes after inflating all entries
  std::uint64_t max_file_size = 1024ull << 20;   // bytes of the file itself
  // Inflated / stored size; only judged for entries above `ratio_floor` bytes,
  // since small XML parts compress well without being hostile.
  double max_ratio = 200.0;
  std::uint64_t ratio_floor = 1ull << 20;
};

// The entries of a package in their stored order, each as its bytes.
class Package {
 public:
  struct Entry {
    std::string name;
    std::string data;
  };

  // Reads the package from `bytes`; `file` names it in messages.
  static Package read(std::string_view bytes, const std::string& file, const ReadLimits& limits);

  // The zip file of the entries, deflated.
  std::string write() const;

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  bool contains(std::string_view name) const;
  // The bytes of `name`; nullptr when absent.
  const std::string* find(std::string_view name) const;
  // Replaces or appends.
  void put(const std::string& name, std::string data);
  void remove(std::string_view name);

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// Parses `text` into `doc`; a document type declaration or malformed XML is an
// InvalidFileError naming `file` and `part`.
void parse_xml(pugi::xml_document& doc, std::string_view text, const std::string& file,
               const std::string& part);

// The document as text, with an XML declaration and no added white space.
std::string write_xml(const pugi::xml_document& doc);

// Appends `s` escaped for element text, or (`attribute`) for a double-quoted
// attribute, where line breaks and tabs are written as references so that a
// reader's attribute normalisation gives them back.
void xml_escape_into(std::string& out, std::string_view s, bool attribute);

// The name of `node` without a namespace prefix.
std::string_view local_name(const pugi::xml_node& node);
// The first child of `node` with local name `name`.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);
// An attribute by local name (so `r:id` matches "id").
std::string_view attr(const pugi::xml_node& node, std::string_view name);

// The part a relationship of `source` points to: `target` taken relative to
// the folder of `source` (or from the root when it starts with "/"),
// normalised. Empty when it leaves the package.
std::string resolve_target(std::string_view source, std::string_view target);
// The relationships part of `part` ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels").
std::string rels_name(std::string_view part);
// `target` written relative to the folder of `source`.
std::string relative_target(std::string_view source, std::string_view target);

// A text no part can hold by chance or by design: it marks where generated
// XML goes into a serialised document.
std::string placeholder();

// Writes `data` to `path` through a new file in the same folder, created
// exclusively and never through a link, then renamed over `path`.
void write_file_replacing(const std::filesystem::path& path, std::string_view data);

}  // namespace xlsx
