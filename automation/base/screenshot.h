// The arguments and the result of a tab's screenshot.
//
//   tab.get_screenshot({.path = "shots", .name = "home"});          // shots/home.jpg
//   auto png = tab.get_screenshot({.as_bytes = true, .full_page = true}).bytes();
//   auto webp = tab.get_screenshot({.as_base64 = "webp"}).base64();
#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace automation {

// A picture wanted as data: `true` (PNG) or one of the names "jpg", "jpeg",
// "png", "webp"; any other name is refused when the picture is asked for.
class ShotFormat {
 public:
  template <std::same_as<bool> B>
  ShotFormat(B wanted) : wanted_(wanted) {}
  ShotFormat(const char* name) : wanted_(true), name_(name) {}
  ShotFormat(std::string name) : wanted_(true), name_(std::move(name)) {}

  // False for `false`, which counts as not asking.
  bool wanted() const { return wanted_; }
  // Empty for `true`.
  const std::optional<std::string>& name() const { return name_; }

 private:
  bool wanted_;
  std::optional<std::string> name_;
};

// A point of the page, in CSS pixels from the document's top-left corner.
using PagePoint = std::pair<double, double>;

struct ScreenshotOptions {
  // A folder to write into, or the whole file path when it ends with ".jpg",
  // ".jpeg", ".png" or ".webp"; empty: the working folder.
  std::optional<std::filesystem::path> path;
  // The file name inside that folder; empty: the page title with ".jpg".
  std::optional<std::string> name;
  std::optional<ShotFormat> as_bytes;
  std::optional<ShotFormat> as_base64;
  // The whole page; the corners then play no part.
  bool full_page = false;
  // A region: a missing top-left corner is (0, 0), a missing bottom-right one
  // the page's bottom-right corner.
  std::optional<PagePoint> left_top;
  std::optional<PagePoint> right_bottom;
};

// What a screenshot gives: the absolute path of the file written, the
// picture's bytes, or its base64 text.
class Screenshot {
 public:
  enum class Kind { path, bytes, base64 };
  Screenshot(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}

  Kind kind() const { return kind_; }
  // The one value, whatever the kind.
  const std::string& str() const { return value_; }
  // Each throws std::logic_error for another kind.
  const std::string& path() const { return as(Kind::path); }
  const std::string& bytes() const { return as(Kind::bytes); }
  const std::string& base64() const { return as(Kind::base64); }

 private:
  const std::string& as(Kind kind) const;
  Kind kind_;
  std::string value_;
};

}  // namespace automation
