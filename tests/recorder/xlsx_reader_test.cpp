// Files from elsewhere are read defensively: each hostile shape is refused
// with an error that names the file and the part, and nothing crashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors.h"
#include "recorder/xlsx/package.h"
#include "recorder/xlsx/workbook.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using xlsx::InvalidFileError;
using xlsx::Package;
using xlsx::Workbook;

// The package of a small valid workbook, to be spoiled one part at a time.
Package valid_package() {
  // Saving a real book and reading its bytes back gives parts with the names and text the writer
  // produces. The text "x" puts a shared string in A1, stored as index 0, and the "missing string"
  // and "bad number" cases search for exactly that <v>0</v>.
  Workbook wb;
  wb.active().cell(1, 1, "x");
  return Package::read(wb.save_bytes(), "new", {});
}

// Replaces the first occurrence only and does not scan the inserted text again, so `to` may itself
// contain `from`, as the DOCTYPE cases do. When `from` is absent the text comes back unchanged,
// which the caller has to check for.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The message of the error that loading `bytes` raises, or "" when it loads.
std::string refusal(const std::string& bytes, const xlsx::LoadOptions& options = {}) {
  try {
    auto wb = Workbook::load_bytes(bytes, "hostile.xlsx", options);
    // Asking each sheet for its last row lets an error that a sheet raises only at this point
    // count as a refusal too.
    for (auto* ws : wb->worksheets()) (void)ws->max_row();
  } catch (const InvalidFileError& e) {
    // Only this error type becomes a message; an exception of another type leaves the helper and
    // fails the test.
    return e.what();
  }
  return "";
}

TEST(WorkbookReader, RefusesHostileFiles) {
  const struct {
    const char* name;
    std::string part;  // spoiled part
    // `from` must occur in the part as the writer saves it, or the case stops at the second
    // assertion below.
    std::string from, to;
    // The message without its "hostile.xlsx: " prefix, which the loop adds.
    const char* says;
  } cases[] = {
      {"entity expansion", "xl/workbook.xml", "<workbook",
       "<!DOCTYPE workbook [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><workbook",
       "xl/workbook.xml: a document type declaration is not allowed"},
      {"external entity", "xl/worksheets/sheet1.xml", "<worksheet",
       "<!DOCTYPE worksheet [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><worksheet",
       "xl/worksheets/sheet1.xml: a document type declaration is not allowed"},
      {"relationship outside", "xl/_rels/workbook.xml.rels", "worksheets/sheet1.xml",
       "../../../etc/passwd",
       "xl/_rels/workbook.xml.rels: relationship 'rId3' points outside the package "
       "(../../../etc/passwd)"},
      {"absolute outside", "xl/_rels/workbook.xml.rels", "worksheets/sheet1.xml", "/../outside.xml",
       "xl/_rels/workbook.xml.rels: relationship 'rId3' points outside the package "
       "(/../outside.xml)"},
      {"malformed XML", "xl/styles.xml", "</styleSheet>", "<styleSheet>",
       "xl/styles.xml: malformed XML at offset 729 (Start-end tags mismatch)"},
      {"missing string", "xl/worksheets/sheet1.xml", "<v>0</v>", "<v>7</v>",
       "xl/worksheets/sheet1.xml: cell A1 refers to shared string '7', which does not exist"},
      {"bad number", "xl/worksheets/sheet1.xml", "t=\"s\"><v>0</v>", "><v>1x</v>",
       "xl/worksheets/sheet1.xml: cell A1 holds '1x', which is not a number"},
      {"cell outside the sheet", "xl/worksheets/sheet1.xml", "r=\"A1\"", "r=\"XFE1\"",
       "xl/worksheets/sheet1.xml: cell XFE1 is outside the sheet"},
  };
  for (const auto& c : cases) {
    // A fresh package for each case keeps one spoiled part from hiding the error of the next.
    Package pkg = valid_package();
    ASSERT_NE(pkg.find(c.part), nullptr) << c.name;
    const std::string spoiled = replace(*pkg.find(c.part), c.from, c.to);
    // Without this check, a change in the writer's output could leave the part valid, and the case
    // would no longer test what its name says.
    ASSERT_NE(spoiled, *pkg.find(c.part)) << c.name;
    pkg.put(c.part, spoiled);
    const std::string message = refusal(pkg.write());
    // The match is exact, so the malformed XML case also depends on the length of the styles part:
    // a change in the default styles moves its offset of 729.
    EXPECT_EQ(message, "hostile.xlsx: " + std::string(c.says)) << c.name;
  }
}

TEST(WorkbookReader, RefusesZipBombsAndOversizedParts) {
  Package bomb = valid_package();
  // 64 MiB of zeros deflate about a thousandfold.
  bomb.put("xl/media/zeros.bin", std::string(64u << 20, '\0'));
  // 64 MiB shrunk about a thousandfold is stored in roughly 64 KiB, well past the allowed ratio of
  // 200.
  EXPECT_EQ(refusal(bomb.write()),
            "hostile.xlsx: xl/media/zeros.bin: the part inflates more than 200 times its stored "
            "size (a zip bomb?)");

  Package big = valid_package();
  std::string noise(300000, 'a');
  // 7919 % 26 is 15, so the letters run a, p, e, t and so on, repeating after 26 bytes.
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>('a' + (i * 7919 % 26));
  big.put("docProps/custom.xml", noise);
  // Only the entry size is lowered, and the other limits keep their defaults. The 300000 bytes
  // exceed 100000, while the book's own parts stay below it.
  EXPECT_EQ(refusal(big.write(), {.limits = {.max_entry_size = 100000}}),
            "hostile.xlsx: docProps/custom.xml: the part is larger than the limit of 100000 bytes");
  EXPECT_EQ(refusal(big.write()), "");  // within the default limits

  Package many = valid_package();
  for (int i = 0; i < 30; ++i) many.put("extra/" + std::to_string(i), "x");
  // The 37 entries are the 30 added above and the 7 of a saved one-sheet book, so a writer that
  // emits another part changes this number.
  EXPECT_EQ(refusal(many.write(), {.limits = {.max_entries = 20}}),
            "hostile.xlsx: the package holds 37 entries, more than the limit of 20");
}

TEST(WorkbookReader, RefusesWhatIsNoWorkbook) {
  EXPECT_EQ(refusal("not a zip at all"), "hostile.xlsx: not a zip package (Not a zip archive)");
  EXPECT_EQ(refusal(""), "hostile.xlsx: the file is empty, not a zip package");
  // A package built from nothing is written with just the parts put into it, so the content types
  // are found missing first.
  Package no_book;
  no_book.put("hello.txt", "hi");
  EXPECT_EQ(refusal(no_book.write()), "hostile.xlsx: [Content_Types].xml: the part is missing");
  Package no_sheet = valid_package();
  // The workbook part and its relationships still name the sheet, which is how the message can
  // give its title, 'Sheet'.
  no_sheet.remove("xl/worksheets/sheet1.xml");
  EXPECT_EQ(refusal(no_sheet.write()),
            "hostile.xlsx: xl/worksheets/sheet1.xml: the part of sheet 'Sheet' is missing");
  // A truncated file.
  const std::string whole = valid_package().write();
  // A zip keeps its directory at the end, so the first half has lost it. Only the presence of a
  // message is checked, not its wording.
  EXPECT_NE(refusal(whole.substr(0, whole.size() / 2)), "");
}

TEST(WorkbookReader, MissingFileAndSavingThroughALink) {
  testing_support::WorkDir dir;
  try {
    Workbook::load(dir.path() / "absent.xlsx");
    FAIL() << "loaded a missing file";
  } catch (const fs::filesystem_error& e) {
    // A missing file is reported as a filesystem error, not as an invalid workbook, so callers can
    // tell the two apart.
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  // A link planted at the target is replaced, never written through.
  const fs::path victim = dir.write("victim.txt", "keep me");
  fs::create_symlink(victim, dir.path() / "book.xlsx");
  Workbook wb;
  wb.active().cell(1, 1, 42);
  wb.save(dir.path() / "book.xlsx");
  // is_symlink looks at the entry itself without following it, so this shows that the link was
  // replaced by a file.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "book.xlsx"));
  std::ifstream in(victim);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep me");
  EXPECT_EQ(Workbook::load(dir.path() / "book.xlsx")->active().find(1, 1)->value(),
            common::Value(42));
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  // The two are victim.txt and book.xlsx; a leftover temporary file in this folder would make
  // three.
  EXPECT_EQ(files, 2);
}

}  // namespace
