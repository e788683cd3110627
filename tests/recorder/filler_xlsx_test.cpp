// The work-through of a workbook's unfilled rows: a workbook made by the
// reference library, its key rows read, values, links, pictures, styles,
// widths and heights written at named cells, and everything read back by the
// reference library, including what the filler did not touch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>
#include <memory>

#include "common/value.h"
#include "recorder/filler.h"
#include "recorder/style/cell_style.h"
#include "recorder/xlsx/image.h"
#include "recorder/xlsx/workbook.h"
#include "tests/recorder/filler_support.h"
#include "tests/support/work_dir.h"

namespace {

using common::Value;
using filler_testing::error_of;
using filler_testing::read_back;
using filler_testing::slurp;
using recorder::Filler;

namespace fs = std::filesystem;

// Values are compared through their printed form, so 1, 1.0, True and '1' stay apart in an
// expected string, where a comparison by value would treat the first three as equal.
std::string text(const Value& v) { return common::repr(v); }

// Flattens what keys() or dict_keys() returned into one string: row number, printed values, then a
// space after each record. A list record prints as [..] and a dict record as {..}, so row 2 may
// give "2['x', 'a'] ". No records give "", which is how the tests state that nothing was taken.
template <class Records>
std::string rows_of(const Records& records) {
  std::string out;
  for (const auto& r : records) {
    if constexpr (std::is_same_v<typename Records::value_type, recorder::FillerList>)
      out += std::to_string(r.row) + text(Value::list(r.values)) + " ";
    else
      out += std::to_string(r.row) + text(Value::dict(r.values)) + " ";
  }
  return out;
}

// Gives each test its own freshly made book.xlsx and pic.png in a working folder. The tests open
// the book by its bare name and read it back through dir.path(), so they depend on the working
// folder being the current one while dir lives.
class FillerXlsx : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no body meets a missing workbook.
    if (!filler_testing::have_oracle()) GTEST_SKIP() << "python3-openpyxl is missing";
    ASSERT_TRUE(filler_testing::oracle(
        {"make", (dir.path() / "book.xlsx").string(), (dir.path() / "pic.png").string()}));
  }
  testing_support::WorkDir dir;
};

TEST_F(FillerXlsx, WorksThroughTheUnfilledRowsAndKeepsTheRest) {
  // Column C is the sign column. In the made workbook C3 and C5 hold "ok", so rows 3 and 5 count
  // as filled and keys() returns rows 2, 4 and 6.
  auto f = Filler::create({.path = "book.xlsx", .cache_size = 0, .sign_col = "C"});
  f->set().show_msg(false);
  const auto keys = f->keys();
  EXPECT_EQ(rows_of(keys),
            "2[101, 'ann', None, 202, None, None, 'Pics!A1', None] "
            "4[103, 'cid', None, None, None, None, None, None] "
            "6[105, 'eve', None, None, None, None, None, None] ")
      << "the formula reads as its stored result";
  // A column may be named by letter or by number. dict_keys() then titles the values from the head
  // row, here 'id' for A and 'name' for 2.
  f->set().key_cols(Value::list({"A", 2}));
  EXPECT_EQ(rows_of(f->dict_keys()),
            "2{'id': 101, 'name': 'ann'} 4{'id': 103, 'name': 'cid'} 6{'id': 105, 'name': 'eve'} ");

  // The loop uses the rows read before anything was queued. Writing "done" into column C is what
  // makes these rows drop out of the later keys() call.
  for (const auto& k : keys) {
    f->add_data("done", Value::tuple({k.row, "C"}));
    f->set_link(Value::tuple({k.row, "E"}), "https://example.org/" + std::to_string(k.row));
  }
  // With a text given, the cell shows that text instead of the address, so B4's 'cid' becomes
  // 'cid!'.
  f->set_link("B4", "https://example.org/cid", "cid!");
  // With one measure given, the other follows the picture's 2:1 proportions: width 40 gives height
  // 20 here, and height 5 gives width 10 in the next call.
  f->set_img("D5", "pic.png", 40, Value(), "Pics");
  f->set_img("F2", "pic.png", Value(), 5, "Pics");
  auto bold = std::make_shared<recorder::CellStyle>();
  bold->font().set_bold(true);
  auto red = std::make_shared<recorder::CellStyle>();
  red->font().set_color("FF0000");
  f->set_style("A1:C1", bold);
  f->set_style("B2", red, false);  // cover mode: B2 stays bold
  f->set_style("B3", red);         // replace mode
  // Lower-case column letters are accepted, and both ends of the range are included: A, B, C and
  // D.
  f->set_col_width("a:d", 20);
  f->set_row_height("2:4", 30);
  f->record();

  const Json got = read_back("read", dir.path() / "book.xlsx");
  ASSERT_TRUE(got.is_object());
  const Json& d = got["Data"];
  for (int row : {2, 4, 6}) {
    const std::string r = std::to_string(row);
    EXPECT_EQ(d["cells"]["C" + r], "done");
    EXPECT_EQ(d["links"]["E" + r], "https://example.org/" + r);
    EXPECT_EQ(d["cells"]["E" + r], "https://example.org/" + r) << "an empty cell shows its link";
    // A linked cell also gets the look of a link, underlined and blue. The second write checks
    // that removing the link takes this look away again.
    EXPECT_EQ(d["fonts"]["E" + r]["underline"], "single");
    EXPECT_EQ(d["fonts"]["E" + r]["color"], "000000FF");
  }
  // Rows 3 and 5 were not among the keys, so their signs must come through the rewrite unchanged.
  EXPECT_EQ(d["cells"]["C3"], "ok");
  EXPECT_EQ(d["cells"]["C5"], "ok");
  EXPECT_EQ(d["links"]["B4"], "https://example.org/cid");
  EXPECT_EQ(d["cells"]["B4"], "cid!");
  EXPECT_EQ(d["links"]["B6"], "https://example.org/six") << "an earlier link stays";
  EXPECT_EQ(d["links"]["G2"], "#Pics!A1") << "a link inside the book stays";
  // The reader gives the formula text under "cells" and its stored result under "cached". Both
  // must survive: A2 is 101, so the stored result is 202.
  EXPECT_EQ(d["cells"]["D2"], "=A2*2");
  EXPECT_EQ(d["cached"]["D2"], 202) << "the formula keeps its stored result";
  EXPECT_EQ(d["merged"], Json::parse(R"(["H1:I1"])"));
  for (const char* c : {"A1", "B1", "C1"}) EXPECT_TRUE(d["fonts"][c]["bold"]) << c;
  EXPECT_EQ(d["fills"]["A1"], "00FFFF00") << "a style without a fill leaves the fill";
  EXPECT_EQ(d["fills"]["F3"], "0000FF00") << "an untouched cell keeps its fill";
  EXPECT_TRUE(d["fonts"]["B2"]["bold"]);
  // The six digits given are stored with a two-digit alpha part in front, so FF0000 reads back as
  // 00FF0000.
  EXPECT_EQ(d["fonts"]["B2"]["color"], "00FF0000");
  EXPECT_FALSE(d["fonts"]["B3"]["bold"]);
  EXPECT_EQ(d["fonts"]["B3"]["color"], "00FF0000");
  // The whole map is compared, so a width set on a column outside A to D would fail here too. The
  // heights are checked the same way.
  EXPECT_EQ(d["widths"], Json::parse(R"({"A": 20.0, "B": 20.0, "C": 20.0, "D": 20.0})"));
  EXPECT_EQ(d["heights"], Json::parse(R"({"2": 30.0, "3": 30.0, "4": 30.0})"));
  const Json& p = got["Pics"];
  EXPECT_EQ(p["cells"]["A1"], "pictures");
  EXPECT_EQ(p["charts"], 1) << "the sheet's chart shares the drawing with the pictures";
  EXPECT_EQ(p["images"], Json::parse(R"([{"anchor": "B2", "width": 20, "height": 10},
                                         {"anchor": "D5", "width": 40, "height": 20},
                                         {"anchor": "F2", "width": 10, "height": 5}])"))
      << p["images"].dump();

  EXPECT_EQ(rows_of(f->keys()), "") << "every row is filled";

  // A second write adds to the drawing and the links of the first.
  f->set_link("E3", "https://example.org/3");
  f->set_img("B9", "pic.png", Value(), Value(), "Pics");
  f->set_link("E2", Value());  // removed with its relationship and its look
  f->record();
  const Json again = read_back("read", dir.path() / "book.xlsx");
  // Three pictures were there after the first write: B2 from the made workbook, D5 and F2. B9
  // makes four, which shows that the same filler extends the existing drawing instead of replacing
  // it.
  EXPECT_EQ(again["Pics"]["images"].size(), 4u) << again["Pics"]["images"].dump();
  EXPECT_EQ(again["Pics"]["charts"], 1);
  // The full map shows both sides of the change: E3 is added and E2 is gone, while the links of
  // the first write and those of the made workbook remain.
  EXPECT_EQ(again["Data"]["links"], Json::parse(R"({"G2": "#Pics!A1", "E3": "https://example.org/3",
                            "B4": "https://example.org/cid", "E4": "https://example.org/4",
                            "B6": "https://example.org/six", "E6": "https://example.org/6"})"))
      << again["Data"]["links"].dump();
  // Written as a negated pair because a cell without a special font may be left out of the
  // read-back; either its absence or a font without the underline passes.
  EXPECT_FALSE(again["Data"]["fonts"].contains("E2") &&
               again["Data"]["fonts"]["E2"]["underline"] == "single");
}

// One queue goes through three flushes: the picture is missing, then unreadable, then good.
// Nothing is queued again in between, so what the last flush writes must be what the failed ones
// kept.
TEST_F(FillerXlsx, AFailedFlushLeavesTheFileAndKeepsTheQueue) {
  const std::string before = slurp("book.xlsx");
  auto f = Filler::create({.path = "book.xlsx", .cache_size = 0, .sign_col = "C"});
  f->set().show_msg(false);
  f->add_data(Value::list({"new", "row"}), "newline");
  f->add_data("done", "C2");
  // later.png does not exist yet and queueing it raises no error; the file is first needed in
  // record().
  f->set_img("B9", "later.png", Value(), Value(), "Pics");
  f->set_style("A1", nullptr);
  // Output of the failing flush is captured and dropped. Each capture must be ended by
  // GetCapturedStdout() before the next begins, since gtest allows one stdout capture at a time.
  testing::internal::CaptureStdout();
  // rfind with position 0 tests for a prefix: the kind of error is fixed, while the rest of the
  // message is left open.
  EXPECT_EQ(error_of([&] { f->record(); }).rfind("runtime: ", 0), 0u) << "the file is missing";
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp("book.xlsx"), before);
  // The queue is grouped by sheet: the two writes to Data form one entry and the picture for Pics
  // the other.
  EXPECT_EQ(f->sheet_data().size(), 2u);
  EXPECT_EQ(f->sheet_style_data().size(), 1u);
  EXPECT_TRUE(fs::exists("failed_data.txt"));

  // Now the file exists but cannot be read as a picture, so the error changes from the "runtime: "
  // kind to the "value: " kind, with the name in it.
  dir.write("later.png", "not a picture");
  testing::internal::CaptureStdout();
  EXPECT_EQ(error_of([&] { f->record(); }),
            "value: 不是可读的PNG、JPEG、GIF、BMP、WebP或TIFF图片：later.png");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp("book.xlsx"), before);

  // The bad later.png is still in the folder, and copy_file would fail on an existing target
  // without overwrite_existing.
  fs::copy_file("pic.png", "later.png", fs::copy_options::overwrite_existing);
  f->record();
  const Json got = read_back("read", dir.path() / "book.xlsx");
  // The sheet's last row is 6, so the new row lands in row 7, starting at column C.
  EXPECT_EQ(got["Data"]["cells"]["C7"], "new") << "at the data column, the sign column";
  EXPECT_EQ(got["Data"]["cells"]["D7"], "row");
  // Had a failed flush left its row behind in the open workbook, the retry would have appended a
  // second one in row 8.
  EXPECT_FALSE(got["Data"]["cells"].contains("C8")) << "the new row is written once";
  EXPECT_EQ(got["Data"]["cells"]["C2"], "done");
  // The two are the made workbook's picture at B2 and the new one at B9.
  EXPECT_EQ(got["Pics"]["images"].size(), 2u);
}

// H1:I1 is merged in the fixture: only H1 shows a value.
TEST_F(FillerXlsx, AWriteIntoAMergedCellFailsTheFlushAndKeepsTheFile) {
  const std::string before = slurp("book.xlsx");
  auto f = Filler::create({.path = "book.xlsx", .cache_size = 0});
  f->set().show_msg(false);
  // Each case queues its write through a closure, so the loop can put it after a valid write and
  // flush both together.
  struct Case {
    std::string name;
    std::function<void()> queue;
    std::string error;
  };
  const Case cases[] = {
      {"a value", [&] { f->add_data("hidden", "I1"); },
       "value: 单元格I1在合并区域H1:I1内，不能写入：只有H1的值会显示。"},
      {"a row across the range",
       [&] {
         // The values run to the right from G1: "g" in G1, "h" in H1 and "i" in I1. The third one
         // reaches the hidden cell, and the error names I1 although the write was addressed to G1.
         f->add_data(Value::list({"g", "h", "i"}), "G1");
       },
       "value: 单元格I1在合并区域H1:I1内，不能写入：只有H1的值会显示。"},
      {"a link", [&] { f->set_link("I1", "https://example.org/i", "i"); },
       "value: 单元格I1在合并区域H1:I1内，不能写入：只有H1的值会显示。"},
  };
  for (const auto& c : cases) {
    // Removing the file left by the previous case makes sure that the 'first' found below was
    // written by this case's failure.
    fs::remove("failed_data.txt");
    // A8 is a valid target. It shows that one refused cell stops the whole flush, including the
    // writes queued before it.
    f->add_data("first", "A8");
    c.queue();
    testing::internal::CaptureStdout();
    EXPECT_EQ(error_of([&] { f->record(); }), c.error) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(slurp("book.xlsx"), before) << c.name << ": nothing is saved";
    // ASSERT, not EXPECT, because front() on an empty queue on the next line would be undefined.
    ASSERT_EQ(f->sheet_data().size(), 1u) << c.name;
    EXPECT_EQ(f->sheet_data().front().second.size(), 2u) << c.name << ": the queue is kept";
    EXPECT_NE(slurp("failed_data.txt").find("'first'"), std::string::npos) << c.name;
    // Without this the next case would start with two kept writes, count four instead of two, and
    // meet the earlier error again.
    f->clear();
  }

  // The range's own top-left cell takes values.
  f->add_data(Value::list({"g", "top"}), "G1");
  // This also shows that the filler still works after three failed flushes. "top" goes to H1, the
  // visible cell of the merged range, and the range itself stays merged.
  f->record();
  const Json got = read_back("read", dir.path() / "book.xlsx");
  EXPECT_EQ(got["Data"]["cells"]["G1"], "g");
  EXPECT_EQ(got["Data"]["cells"]["H1"], "top");
  EXPECT_EQ(got["Data"]["merged"], Json::parse(R"(["H1:I1"])"));
}

TEST_F(FillerXlsx, ABadColourFailsItsFlushByNameAndClearDropsIt) {
  auto f = Filler::create({.path = "book.xlsx", .cache_size = 0});
  f->set().show_msg(false);
  auto bad = std::make_shared<recorder::CellStyle>();
  // The setter takes the text as it is. The colour is judged when the style is applied in
  // record(), which is why the error can name the sheet and the cell.
  bad->font().set_color("nothex");
  f->add_data("kept out", "A9");
  f->set_style("A9", bad);
  testing::internal::CaptureStdout();
  EXPECT_EQ(error_of([&] { f->record(); }),
            "value: 工作表Data中A9的样式不能应用：Font.color的颜色不是有效的颜色代码：'nothex'");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(f->sheet_style_data().size(), 1u) << "a failed flush keeps its styles";

  // clear() empties the data queue as well as the style queue, so "kept out" is dropped together
  // with the style that blocked it.
  f->clear();
  EXPECT_TRUE(f->sheet_style_data().empty());
  EXPECT_TRUE(f->sheet_data().empty());
  // The filler goes on: later writes, and the one at the end, succeed.
  f->add_data("after", "A10");
  f->record();
  // This write has no record() of its own; destroying the filler in the next step flushes it, and
  // A11 below proves it.
  f->add_data("last", "A11");
  f.reset();
  const Json got = read_back("read", dir.path() / "book.xlsx");
  EXPECT_EQ(got["Data"]["cells"]["A10"], "after");
  EXPECT_EQ(got["Data"]["cells"]["A11"], "last");
  EXPECT_FALSE(got["Data"]["cells"].contains("A9"));
}

TEST_F(FillerXlsx, HeightAndWidthRangesCoverEveryRowAndColumnBetween) {
  auto f = Filler::create({.path = "book.xlsx", .cache_size = 0});
  f->set().show_msg(false);
  f->set_row_height("1:4", 30);
  // A range may be given from high to low: "9:7" covers rows 7, 8 and 9, just as "F:E" covers
  // columns E and F.
  f->set_row_height("9:7", 12);
  // A single row may be given as a plain number.
  f->set_row_height(20, 8);
  f->set_col_width("a:c", 20);
  f->set_col_width("F:E", 11);
  // Columns may be ranged by number too: 8 and 9 are H and I.
  f->set_col_width("8:9", 5);
  f->set_col_width("K", 7);
  f->record();
  const Json got = read_back("read", dir.path() / "book.xlsx");
  EXPECT_EQ(got["Data"]["heights"], Json::parse(R"({"1": 30.0, "2": 30.0, "3": 30.0, "4": 30.0,
                                                   "7": 12.0, "8": 12.0, "9": 12.0, "20": 8.0})"));
  EXPECT_EQ(got["Data"]["widths"], Json::parse(R"({"A": 20.0, "B": 20.0, "C": 20.0, "E": 11.0,
                                                  "F": 11.0, "H": 5.0, "I": 5.0, "K": 7.0})"));
  // Rows count from 1, so a range starting at 0 is refused. Like the bad colour, it is reported by
  // record() and not by the setter.
  f->set_row_height("0:3", 10);
  EXPECT_EQ(error_of([&] { f->record(); }), "value: 0:3 不是有效的区域。");
  // Destroying a filler flushes what is still queued, so the refused height is dropped first.
  f->clear();
}

TEST_F(FillerXlsx, BmpWebpAndTiffPicturesAreStoredAsPng) {
  ASSERT_TRUE(filler_testing::oracle({"pictures", dir.path().string()}));
  auto f = Filler::create({.path = "book.xlsx", .cache_size = 0});
  f->set().show_msg(false);
  f->set_img("K2", "p.bmp");
  // The picture is 9 x 31, so a width of 18 doubles it and the height becomes 62.
  f->set_img("K10", "p.webp", 18);  // scaled: the height follows the width
  f->set_img("K20", "p.tiff");
  f->record();
  const Json got = read_back("read", dir.path() / "book.xlsx");
  // The anchors come back sorted as text, which puts K10 before K2.
  EXPECT_EQ(got["Data"]["images"], Json::parse(R"([{"anchor": "K10", "width": 18, "height": 62},
                                                   {"anchor": "K2", "width": 21, "height": 13},
                                                   {"anchor": "K20", "width": 40, "height": 6}])"))
      << got["Data"]["images"].dump();
  EXPECT_EQ(got["Data"]["image_formats"],
            Json::parse(R"({"K2": "png", "K10": "png", "K20": "png"})"));

  // The stored bytes are a PNG of the picture's size; a broken file is refused.
  const auto webp = xlsx::Image::load("p.webp");
  EXPECT_EQ(webp.format, "png");
  const auto info = xlsx::read_image_info(webp.bytes);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->format, "png");
  EXPECT_EQ(info->width, 9);
  EXPECT_EQ(info->height, 31);
  // Byte 25 of a PNG is its colour type: 8 bytes of signature, 4 of length, 4 of "IHDR", 4 of
  // width, 4 of height and 1 of bit depth come before it. 6 means RGB with alpha.
  EXPECT_EQ(static_cast<unsigned char>(webp.bytes[25]), 6u) << "colour with its transparency";
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes; as a plain C string the text would end at the first of
  // them.
  dir.write("broken.bmp", "BM\x36\0\0\0 not a bitmap"s);
  EXPECT_EQ(error_of([] { xlsx::Image::load("broken.bmp"); }),
            "value: 不是可读的PNG、JPEG、GIF、BMP、WebP或TIFF图片：broken.bmp");
}

// Picture headers, little- and big-endian numbers of `bytes` bytes.
std::string le(std::uint64_t v, int bytes) {
  // The lowest byte goes first: le(54, 4) gives 36 00 00 00. Bits of v above the requested bytes
  // are cut off.
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}
std::string be(std::uint64_t v, int bytes) {
  // The little-endian bytes reversed, so be(13, 4) gives 00 00 00 0d.
  std::string out = le(v, bytes);
  return {out.rbegin(), out.rend()};
}

// A 32-bit BMP of 2 x 2 pixels whose fourth bytes are `fourth`, with a
// header of `header_size` bytes, BI_BITFIELDS masks and the alpha mask given
// where the header has room for it.
std::string bmp32(std::uint32_t header_size, std::uint32_t alpha_mask, char fourth) {
  // In order: header size, width 2, height 2, one plane, 32 bits per pixel, compression 3 for
  // BI_BITFIELDS, 16 bytes of pixels, two resolutions and two colour counts. These 40 bytes are
  // common to the three header sizes used below.
  std::string info = le(header_size, 4) + le(2, 4) + le(2, 4) + le(1, 2) + le(32, 2) + le(3, 4) +
                     le(16, 4) + le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
  const std::string masks = le(0xff0000, 4) + le(0xff00, 4) + le(0xff, 4);
  // A 40-byte header has no field for masks, so the three follow it and make 52 bytes; alpha_mask
  // is not used here. In the longer headers the four masks are part of the header, and zeros fill
  // it up to its declared size.
  if (header_size == 40) {
    info += masks;
  } else {
    info += masks + le(alpha_mask, 4);
    info.resize(header_size, '\0');
  }
  std::string pixels;
  // The masks put blue in the first byte, green in the second and red in the third. The length 3
  // is given explicitly and the fourth byte is added for each of the four pixels.
  for (int i = 0; i < 4; ++i) pixels += std::string("\x0a\x14\x1e", 3) + fourth;
  // Pixels start after the 14-byte file header and whatever info holds: 14 + 52 = 66 for the short
  // header, 14 + 108 = 122 for version 4.
  const std::size_t offset = 14 + info.size();
  return "BM" + le(offset + pixels.size(), 4) + le(0, 4) + le(offset, 4) + info + pixels;
}

TEST(Pictures, A32BitBmpIsTransparentOnlyWithAnAlphaMask) {
  // As the reference library reads them: the fourth byte of a pixel is
  // transparency only where the header names an alpha mask.
  testing_support::WorkDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    int png_colour_type;  // 2 RGB, 6 RGBA
  };
  // The first two cases use 0 as the fourth byte. Read as alpha it would make the picture fully
  // transparent, so colour type 2 shows that it was ignored.
  const std::vector<Case> cases = {
      {"info header and three masks", bmp32(40, 0, '\0'), 2},
      {"version 4 header, no alpha mask", bmp32(108, 0, '\0'), 2},
      {"version 4 header with an alpha mask", bmp32(108, 0xff000000, '\x80'), 6},
      {"version 5 header with an alpha mask", bmp32(124, 0xff000000, '\x80'), 6},
  };
  for (const auto& c : cases) {
    dir.write("p.bmp", c.bytes);
    const auto picture = xlsx::Image::load("p.bmp");
    ASSERT_EQ(picture.format, "png") << c.name;
    // Guards the read of byte 25, the PNG colour type, on the next line.
    ASSERT_GT(picture.bytes.size(), 25u) << c.name;
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(picture.bytes[25])), c.png_colour_type)
        << c.name;
    EXPECT_EQ(picture.width, 2) << c.name;
  }
}

// Each picture as the reference library opens it: refused with an error
// naming the file where it refuses it (a checksum that fails, a JPEG cut
// before its scan, a GIF frame past the pixel limit or none), else of the
// size it reads and, where it decodes them, the same colours; a 16-bit BMP's
// channels are widened to the full range.
TEST(Pictures, ReadOrRefusedAsTheReferenceLibraryOpensThem) {
  testing_support::WorkDir dir;
  ASSERT_TRUE(filler_testing::oracle({"hostile_pictures", dir.path().string()}));
  for (const char* file : {"good.png",
                           "bad-header-checksum.png",
                           "bad-text-checksum.png",
                           "cut-before-data.png",
                           "good.jpg",
                           "cut-in-tables.jpg",
                           "cut-in-scan.jpg",
                           "good.gif",
                           "huge-frame.gif",
                           "wide-frame.gif",
                           "no-frame.gif",
                           "rgb555.bmp",
                           "rgb565.bmp",
                           "bad-bit-depth.png",
                           "bad-colour-type.png",
                           "palette-of-16-bits.png",
                           "unusual-chunks.png",
                           "progressive.jpg",
                           "huge-second-frame.jpg",
                           "animated.gif"}) {
    SCOPED_TRACE(file);
    // The expected outcome is asked of the reference library at run time rather than listed here,
    // so the test follows whichever library is installed.
    const Json want = read_back("open_picture", dir.path() / file);
    ASSERT_TRUE(want.is_object());
    xlsx::Image picture;
    // picture is assigned only if load() returns; error_of gives "none" when nothing was thrown.
    const std::string error = error_of([&] { picture = xlsx::Image::load(file); });
    if (!want["opened"].get<bool>()) {
      EXPECT_TRUE(error.starts_with("value: ") && error.find(file) != std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(error, "none");
    EXPECT_EQ(picture.width, want["size"][0].get<double>());
    EXPECT_EQ(picture.height, want["size"][1].get<double>());
    // The reference gives no row of colours for some files; for those the comparison ends with the
    // size.
    if (want["row"].is_null()) continue;
    // The stored bytes are written out under the extension of their stored format and opened again
    // by the reference library. The "stored-" prefix keeps the source file from being overwritten.
    const fs::path stored =
        dir.write("stored-" + std::string(file) + "." + picture.format, picture.bytes);
    EXPECT_EQ(read_back("open_picture", stored)["row"], want["row"]);
  }
}

TEST(Pictures, APictureThatIsNoRegularFileIsRefusedWithoutWaiting) {
  // A FIFO named as a picture would block the read for ever, waiting for a
  // writer; a folder has no bytes. Both are refused naming the path.
  testing_support::WorkDir dir;
  // Both names end in .png, so the refusal has to come from the kind of file and not from its
  // name.
  const fs::path fifo = dir.path() / "picture.png", folder = dir.path() / "pictures.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  for (const fs::path& path : {fifo, folder}) {
    const std::string error = error_of([&] { xlsx::Image::load(path); });
    EXPECT_TRUE(error.starts_with("value: ") && error.find(path.string()) != std::string::npos)
        << error;
  }
}

TEST(Pictures, APicturePastThePixelLimitIsRefusedBeforeItIsDecoded) {
  // Headers alone: a picture is judged by the size it declares, so a small
  // file that would decode to gigabytes is never decoded.
  testing_support::WorkDir dir;
  const auto png = [](std::uint32_t w, std::uint32_t h) {
    // A whole header, as the reference library reads it, and where the data
    // would begin.
    const std::string ihdr = "IHDR" + be(w, 4) + be(h, 4) + std::string("\x08\x02\0\0\0", 5);
    // A PNG chunk's checksum covers its type and data but not its length, which is why "IHDR" is
    // part of the string that is summed.
    const auto crc =
        ::crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
    // The length 13 is 4 + 4 + 5 bytes of header data. The IDAT chunk is declared empty and holds
    // no pixels.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + ihdr + be(crc, 4) + be(0, 4) + "IDAT";
  };
  // Builds a TIFF with one directory of two entries, width (tag 256) and height (tag 257), in
  // either byte order.
  const auto tiff = [](bool little, std::uint32_t w, std::uint32_t h) {
    const auto n = [&](std::uint64_t v, int bytes) { return little ? le(v, bytes) : be(v, bytes); };
    // An entry has a four-byte value field. A type 3 value takes the first two bytes and is padded
    // after it, in both byte orders; a type 4 value fills the field.
    const auto entry = [&](int tag, int type, std::uint32_t v) {
      return n(tag, 2) + n(type, 2) + n(1, 4) + (type == 3 ? n(v, 2) + n(0, 2) : n(v, 4));
    };
    // The length 4 is needed because both signatures contain a zero byte. The directory starts at
    // offset 8, directly after this header, and the closing 0 says that no other follows.
    return std::string(little ? "II*\0" : "MM\0*", 4) + n(8, 4) + n(2, 2) + entry(256, 4, w) +
           entry(257, 3, h) + n(0, 4);
  };
  struct Case {
    const char* file;
    std::string bytes;
    std::string size;  // "" when the picture is within the limit
  };
  // limit.png sits exactly on the limit and past.png is 5 pixels over it: 35791395 x 5 =
  // 178956975. The product for huge.png no longer fits a signed 64-bit number. JPEG stores height
  // before width, so 40000 then 30000 reads as "30000 x 40000". A negative BMP height means rows
  // from the top and counts as 20000. WebP stores each measure less one, hence 19999.
  const std::vector<Case> cases = {
      {"big.png", png(20000, 20000), "20000 x 20000"},
      {"limit.png", png(17895697, 10), ""},  // 178,956,970 pixels exactly
      {"past.png", png(17895697 * 2 + 1, 5), "35791395 x 5"},
      {"huge.png", png(0xffffffff, 0xffffffff), "4294967295 x 4294967295"},
      {"big.gif", "GIF89a" + le(65535, 2) + le(65535, 2) + std::string(3, '\0'), "65535 x 65535"},
      {"big.jpg",
       std::string("\xff\xd8\xff\xc0", 4) + be(17, 2) + "\x08" + be(40000, 2) + be(30000, 2) +
           std::string(10, '\0'),
       "30000 x 40000"},
      {"big.bmp",
       "BM" + le(0, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(20000, 4) +
           le(static_cast<std::uint32_t>(-20000), 4) + le(1, 2) + le(1, 2) + std::string(24, '\0'),
       "20000 x 20000"},
      {"big.tif", tiff(true, 20000, 20000), "20000 x 20000"},
      {"big-endian.tif", tiff(false, 20000, 20000), "20000 x 20000"},
      {"big.webp",
       "RIFF" + le(22, 4) + "WEBPVP8X" + le(10, 4) + le(0, 4) + le(19999, 3) + le(19999, 3),
       "20000 x 20000"},
  };
  for (const auto& c : cases) {
    dir.write(c.file, c.bytes);
    const std::string error = error_of([&] { xlsx::Image::load(c.file); });
    // limit.png loads without an error although it holds no pixel data, which shows that its size
    // was accepted and that nothing tried to decode it.
    if (c.size.empty()) {
      EXPECT_EQ(error, "none") << c.file;
    } else {
      EXPECT_EQ(error, "value: 图片像素过多：" + std::string(c.file) + "，" + c.size +
                           "，超过178956970像素的上限。")
          << c.file;
    }
  }
}

TEST_F(FillerXlsx, KeyReaderComparesSignsByValue) {
  auto f = Filler::create({.path = "book.xlsx", .cache_size = 0, .key_cols = 1, .sign_col = 1});
  f->set().show_msg(false);
  // A list of lists fills one row per inner list: A2 to A5 become 1, 1.0, True and '1', while A6
  // keeps its 105. Column A then serves as key and sign column at once.
  f->add_data(
      Value::list({Value::list({1}), Value::list({1.0}), Value::list({true}), Value::list({"1"})}),
      "A2");
  f->record();
  struct Case {
    Value sign;
    Value deny;
    std::string want;
  };
  // The numbers 1 and 1.0 and True match each other as signs, but the text '1' matches none of
  // them. The empty sign finds nothing because A2 to A6 are filled; with deny_sign the same test
  // is inverted and takes all five rows.
  const Case cases[] = {
      {1, false, "2[1] 3[1.0] 4[True] "},
      {true, false, "2[1] 3[1.0] 4[True] "},
      {"1", false, "5['1'] "},
      {Value(), false, ""},
      {Value(), true, "2[1] 3[1.0] 4[True] 5['1'] 6[105] "},
  };
  for (const auto& c : cases) {
    f->set().sign(c.sign).deny_sign(c.deny);
    EXPECT_EQ(rows_of(f->keys()), c.want) << text(c.sign);
  }
  // A sign column beyond the sheet's last column reads as empty cells.
  f->set().sign_col(30).sign(Value()).deny_sign(false);
  // Column 30 is empty in every row, so the empty sign matches all five; the sign 1 set next
  // matches none.
  EXPECT_EQ(rows_of(f->keys()), "2[1] 3[1.0] 4[True] 5['1'] 6[105] ");
  f->set().sign(1);
  EXPECT_EQ(rows_of(f->keys()), "");
  // A key column beyond it is an error once a row is taken.
  f->set().sign(Value()).key_cols(Value::list({1, 40}));
  EXPECT_EQ(error_of([&] { f->keys(); }).rfind("range: ", 0), 0u);
  // Column 40 is still a key column, but no row matches this sign, so it is never looked up and no
  // error follows.
  f->set().sign("nothing");
  EXPECT_EQ(rows_of(f->keys()), "");
  f->set().table("Nope");
  EXPECT_EQ(error_of([&] { f->keys(); }), "runtime: xlsx文件未包含此工作表：Nope");
}

TEST(PictureHeaders, SizesReadBackAsWritten) {
  if (!filler_testing::have_oracle()) GTEST_SKIP() << "python3-PIL is missing";
  testing_support::WorkDir dir;
  ASSERT_TRUE(filler_testing::oracle({"pictures", dir.path().string()}));
  struct Case {
    const char* file;
    const char* format;
    std::int64_t width, height;
    // For the PNG, 24 bytes run to the end of the height field; for the GIF, 10 bytes are the
    // 6-byte signature and two 2-byte measures.
    std::size_t header;  // bytes before the size is known
  };
  for (const Case& c :
       {Case{"p.png", "png", 33, 17, 24}, Case{"p.jpg", "jpeg", 640, 480, 20},
        Case{"p_progressive.jpg", "jpeg", 301, 2, 20}, Case{"p.gif", "gif", 12, 345, 10}}) {
    const auto info = xlsx::read_image_info(slurp(c.file));
    ASSERT_TRUE(info) << c.file;
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->width, c.width) << c.file;
    EXPECT_EQ(info->height, c.height) << c.file;
    // Cut anywhere inside its header, the file gives no size.
    const std::string bytes = slurp(c.file);
    // Every shorter prefix is tried, from the empty one up, so a read past the end of the input or
    // a size made from half a field would show here.
    for (std::size_t n = 0; n < c.header; ++n)
      EXPECT_FALSE(xlsx::read_image_info(std::string_view(bytes).substr(0, n))) << c.file << n;
  }
  EXPECT_FALSE(xlsx::read_image_info("BM\x36\0\0\0"));
  // A missing file is a "runtime: " error, unlike a file that is there but is not a picture, which
  // gives "value: ".
  EXPECT_EQ(error_of([] { xlsx::Image::load("none.png"); }).rfind("runtime: ", 0), 0u);
}

// Builds its workbook with xlsx::Workbook, so it needs no reference library. The same filler reads
// the book again after each save and must see the new head row.
TEST(FillerXlsxKeys, TitlesComeFromTheHeadRow) {
  testing_support::WorkDir dir;
  xlsx::Workbook wb;
  auto& ws = wb.active();
  for (auto [c, v] : {std::pair{1, Value("name")}, {2, Value("age")}}) ws.cell(1, c, v);
  // The data row is two cells longer than the head row, which leaves columns 3 and 4 without a
  // title.
  for (auto [c, v] : {std::pair{1, Value("a")}, {2, Value(1)}, {3, Value("x")}, {4, Value("y")}})
    ws.cell(2, c, v);
  wb.save("h.xlsx");
  auto f = Filler::create({.path = "h.xlsx"});
  EXPECT_EQ(rows_of(f->dict_keys()), "2{'name': 'a', 'age': 1} ")
      << "columns after the last head cell have no title";
  // keys() keeps the order asked for, column 3 and then column 1. dict_keys() leaves column 3 out,
  // as it has no title to be stored under.
  f->set().key_cols(Value::list({3, 1}));
  EXPECT_EQ(rows_of(f->dict_keys()), "2{'name': 'a'} ");
  EXPECT_EQ(rows_of(f->keys()), "2['x', 'a'] ");

  ws.cell(1, 3, "");
  ws.cell(1, 4, 0);
  wb.save("h.xlsx");
  // true selects all columns again in place of the list set above.
  f->set().key_cols(true);
  EXPECT_EQ(rows_of(f->dict_keys()), "2{'name': 'a', 'age': 1, 'C': 'x', 'D': 'y'} ")
      << "empty text and 0 are titled by their letters";

  // An empty head cell followed by a titled one is named by its letter, "A". B1 now holds the text
  // "A" as well, so two columns would share one dict key and dict_keys() refuses.
  ws.cell(1, 1, Value());
  ws.cell(1, 2, "A");
  wb.save("h.xlsx");
  EXPECT_EQ(error_of([&] { f->dict_keys(); }), "runtime: 表头重复项：A。");
  // Starting at row 1 returns the head row as data. keys() needs no titles, so the repeated title
  // does not matter to it.
  f->set().begin_row(1);
  EXPECT_EQ(rows_of(f->keys()), "1[None, 'A', None, 0] 2['a', 1, 'x', 'y'] ");
  // Row 3 lies past the last row, which gives an empty result and not an error.
  f->set().begin_row(3);
  EXPECT_EQ(rows_of(f->keys()), "");
}

}  // namespace
