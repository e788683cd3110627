// The zip package under a workbook, read defensively: files come from other
// programs and other people, so every entry is size-checked while it is
// inflated, XML parts may carry no document type declaration, and
// relationship targets must stay inside the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// What a loaded package may hold at most. Sizes alone are no sign of a
// hostile file - a sheet of a million rows inflates past half a gigabyte -
// so by default only the inflation ratio guards against zip bombs; a caller
// may still set byte limits of its own.
struct ReadLimits {
  static constexpr std::uint64_t kUnlimited = UINT64_MAX;
  std::size_t max_entries = 10000;
  std::uint64_t max_entry_size = kUnlimited;  // bytes after inflating one entry
  std::uint64_t max_total_size = kUnlimited;  // bytes after inflating all entries
  std::uint64_t max_file_size = kUnlimited;   // bytes of the file itself
  // Inflated / stored size; only judged for entries above `ratio_floor` bytes,
  // since small XML parts compress well without being hostile.
  double max_ratio = 200.0;
  std::uint64_t ratio_floor = 1ull << 20;
  // The most cells a worksheet may hold to be loaded into memory whole (the
  // cell budget); larger sheets are read a row at a time (`Workbook::read_rows`).
  std::uint64_t max_cells = kCellBudget;
  static constexpr std::uint64_t kCellBudget = 4000000;
  // Entries inflating beyond this many bytes stay in the file and are
  // inflated when asked for (a sheet read row by row never is).
  std::uint64_t defer_above = 64ull << 20;
};

// Bytes deflated as a raw stream that ends on a byte boundary without a final
// block, so that pieces made apart join into one stream.
struct Deflated {
  std::string bytes;
  std::uint32_t crc = 0;   // CRC-32 of the inflated bytes
  std::uint64_t size = 0;  // inflated size
};
Deflated deflate_piece(std::string_view data);
// The inflated bytes of `piece`.
std::string inflate_piece(const Deflated& piece);

// Writes a zip package entry by entry through `sink`; each entry's bytes are
// given whole or as deflated pieces to join.
class ZipWriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit ZipWriter(Sink sink);
  void add(const std::string& name, std::string_view data);
  void add(const std::string& name, const std::vector<const Deflated*>& pieces);
  // Writes the central directory.
  void finish();

 private:
  struct Written {
    std::string name;
    std::uint32_t crc;
    std::uint64_t stored, size, offset;
  };
  void header(const std::string& name, std::uint32_t crc, std::uint64_t stored, std::uint64_t size);
  void put(std::string_view bytes);
  Sink sink_;
  std::uint64_t offset_ = 0;
  std::uint16_t time_ = 0, date_ = 0;
  std::vector<Written> written_;
};

// The entries of a package in their stored order, each as its bytes.
class Package {
 public:
  struct Entry {
    std::string name;
    std::string data;
  };

  // Reads the package from `bytes`; `file` names it in messages. Entries
  // beyond `limits.defer_above` are left in `bytes`, which must then outlive
  // the package.
  static Package read(std::string_view bytes, const std::string& file, const ReadLimits& limits);

  // The zip file of the entries, deflated.
  std::string write() const;

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  bool contains(std::string_view name) const;
  // The bytes of `name`, inflated now if they were left in the file; nullptr
  // when absent.
  const std::string* find(std::string_view name) const;
  // Whether `name` was left in the file.
  bool deferred(std::string_view name) const;
  bool any_deferred() const noexcept { return !deferred_.empty(); }
  // Gives the inflated bytes of `name` to `take` a piece at a time; false
  // when there is no such entry.
  bool stream(std::string_view name, const std::function<void(std::string_view)>& take) const;
  // Replaces or appends.
  void put(const std::string& name, std::string data);
  void remove(std::string_view name);

 private:
  void inflate(std::size_t index, const std::function<void(std::string_view)>& take) const;

  mutable std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
  // Left in the file: the entries' indexes in the zip directory.
  mutable std::map<std::string, std::uint64_t, std::less<>> deferred_;
  std::string_view source_;
  std::string file_;
  ReadLimits limits_;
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
// The same with the bytes `produce` gives its sink, a piece at a time.
void write_file_replacing(const std::filesystem::path& path,
                          const std::function<void(const ZipWriter::Sink&)>& produce);

}  // namespace xlsx
