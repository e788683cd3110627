// The resources of real browser elements: the content behind their
// addresses, as bytes or text, and that content saved to files whose names
// stay inside the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/data_packet.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::ChromiumElement;
using automation::ResourceContent;

// One half-transparent red pixel.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg"
    "==";
// A 4 by 3 picture.
constexpr const char* kSvg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='3'/>";
constexpr const char* kSvgBase64 =
    "PHN2ZyB4bWxucz0naHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmcnIHdpZHRoPSc0JyBoZWlnaHQ9JzMnLz4=";
constexpr const char* kCss = "body { color: rgb(1, 2, 3); } /* \xc3\xa9 */\n";

std::string png_bytes() { return automation::listener_detail::base64_decode(kPng); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ElementResourcesBrowserTest : public testing_support::TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    automation::Settings::set_language("en");
    auto& s = server_->server();
    s.Get("/pic.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(png_bytes(), "image/png");
    });
    s.Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kCss, "text/css; charset=utf-8");
    });
    s.Get("/resources", [](const httplib::Request&, httplib::Response& res) {
      const std::string png = std::string("data:image/png;base64,") + kPng;
      res.set_content(
          "<html><head><title>res</title><link id=css rel=stylesheet href=\"/style.css\">"
          "</head><body>"
          "<img id=png src=\"" +
              png +
              "\">"
              "<img id=caps src=\"DATA:IMAGE/PNG;BASE64," +
              std::string(kPng) +
              "\">"
              "<img id=svg src=\"data:image/svg+xml;base64," +
              std::string(kSvgBase64) +
              "\">"
              "<img id=climb src=\"data:image/../../../up;base64," +
              std::string(kPng) +
              "\">"
              "<img id=served src=\"/pic.png?v=1\">"
              "<img id=blob>"
              "<video id=novideo><source src=\"/pic.png\"></video>"
              "<script>"
              "const bytes = Uint8Array.from(atob('" +
              std::string(kPng) +
              "'), c => c.charCodeAt(0));"
              "document.getElementById('blob').src ="
              " URL.createObjectURL(new Blob([bytes], {type: 'image/png'}));"
              "</script></body></html>",
          "text/html");
    });
  }

  std::shared_ptr<ChromiumElement> ele(automation::ChromiumBase& tab, const std::string& id) {
    return tab.ele("#" + id).as<ChromiumElement>();
  }
};

TEST_F(ElementResourcesBrowserTest, SrcGivesBytesOrTextByTheKindOfAddress) {
  auto tab = open_tab();
  tab->get(url("/resources"));
  const std::string png = png_bytes();
  struct Case {
    const char* id;
    bool to_bytes;
    ResourceContent::Kind kind;
    std::string content;
  };
  const Case cases[] = {
      {"png", true, ResourceContent::Kind::bytes, png},
      {"png", false, ResourceContent::Kind::text, kPng},
      // Scheme and type in capitals are a data URL all the same.
      {"caps", true, ResourceContent::Kind::bytes, png},
      {"svg", true, ResourceContent::Kind::bytes, kSvg},
      {"served", true, ResourceContent::Kind::bytes, png},
      {"served", false, ResourceContent::Kind::text, kPng},
      // The page's blob, read by the page: with false the whole data URL.
      {"blob", true, ResourceContent::Kind::bytes, png},
      {"blob", false, ResourceContent::Kind::text, std::string("data:image/png;base64,") + kPng},
      // Text stays text whatever is asked.
      {"css", true, ResourceContent::Kind::text, kCss},
      {"css", false, ResourceContent::Kind::text, kCss},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.to_bytes ? " bytes" : " text"));
    ResourceContent got = ele(*tab, c.id)->src(std::nullopt, c.to_bytes);
    EXPECT_EQ(got.kind(), c.kind);
    EXPECT_EQ(got.str(), c.content);
  }
}

TEST_F(ElementResourcesBrowserTest, SrcWithoutAnAddressOrWithoutTime) {
  auto tab = open_tab();
  tab->get(url("/resources"));
  try {
    ele(*tab, "novideo")->src();
    ADD_FAILURE() << "read a resource without an address";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe element does not have a src value or the value is empty.\nVersion: 4.1.1.2");
  }
  // No time: nothing is fetched, but a data URL is decoded all the same.
  EXPECT_FALSE(ele(*tab, "served")->src(0));
  EXPECT_FALSE(ele(*tab, "blob")->src(0));
  EXPECT_EQ(ele(*tab, "png")->src(0).str(), png_bytes());
  // A picture that never arrives: the browser refuses its content until the
  // time is up, then there is none.
  tab->run_js(
      "const i = new Image(); i.id = 'pending'; i.src = '/hang';"
      " document.body.appendChild(i);");
  EXPECT_FALSE(ele(*tab, "pending")->src(0.5));
}

TEST_F(ElementResourcesBrowserTest, SaveNamesFilesInsideTheFolder) {
  testing_support::WorkDir dir;
  auto tab = open_tab();
  tab->get(url("/resources"));
  auto png = ele(*tab, "png");
  // Named from the data URL's type; taken names get a number.
  for (const char* file : {"img.png", "img_1.png", "img_2.png"}) {
    EXPECT_EQ(png->save({.path = "out"}), (dir.path() / "out" / file).string());
  }
  dir.write("out/img.png", "old");
  EXPECT_EQ(png->save({.path = "out", .rename = false}), (dir.path() / "out/img.png").string());
  EXPECT_EQ(read_file(dir.path() / "out/img.png"), png_bytes());
  EXPECT_FALSE(fs::exists(dir.path() / "out/img_3.png"));

  struct Case {
    const char* id;
    automation::EleSaveOptions options;
    fs::path file;  // inside the working folder
    std::string content;
  };
  const Case cases[] = {
      {"svg", {}, "img.svg+xml", kSvg},
      {"png", {.name = "photo"}, "photo.jpg", png_bytes()},
      {"png",
       {.path = "named", .name = "a/b:c.png"},
       "named/a\xef\xbc\x8f"
       "b\xef\xbc\x9a"
       "c.png",
       png_bytes()},
      // The end of the current address, its query made valid.
      {"served", {.path = "served"}, "served/pic.png\xef\xbc\x9fv=1", png_bytes()},
      // A stylesheet has no current address: named from the one read.
      {"css", {.path = "css"}, "css/style.css", kCss},
      // A page's type that climbs stays a name in the folder.
      {"climb",
       {.path = "climb"},
       "climb/img...\xef\xbc\x8f..\xef\xbc\x8f..\xef\xbc\x8fup",
       png_bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const std::string saved = ele(*tab, c.id)->save(c.options);
    EXPECT_EQ(saved, (dir.path() / c.file).string());
    EXPECT_EQ(fs::path(saved).parent_path(), (dir.path() / c.file).parent_path());
    EXPECT_EQ(read_file(saved), c.content);
  }
  EXPECT_THROW(ele(*tab, "served")->save({.path = "none", .timeout = 0}),
               automation::NoResourceError);
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

}  // namespace
