// The tab's screenshots: the viewport, the whole page or a region of it.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/viewport.h"
#include "automation/units/data_packet.h"
#include "automation/units/rect.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "recorder/tools.h"

namespace automation {

namespace {

constexpr std::string_view kSuffixes[] = {".jpg", ".jpeg", ".png", ".webp"};

bool has_picture_suffix(std::string_view text) {
  return std::any_of(std::begin(kSuffixes), std::end(kSuffixes),
                     [&](std::string_view s) { return text.ends_with(s); });
}

bool wanted(const std::optional<ShotFormat>& format) { return format && format->wanted(); }

// A length as a message shows it: "30", "12.5".
std::string pixels_text(double value) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

bool truthy(const JsResult& r) {
  const Json& v = r.value();
  return v.is_boolean() ? v.get<bool>() : !v.is_null();
}

std::string point_text(const PagePoint& p) {
  return "(" + pixels_text(p.first) + ", " + pixels_text(p.second) + ")";
}

}  // namespace

std::string ChromiumBase::_picture_data_format(const ShotFormat& format, const char* arg) {
  if (!format.name()) return "png";
  const std::string& name = *format.name();
  if (name == "jpg") return "jpeg";
  if (name == "jpeg" || name == "png" || name == "webp") return name;
  const Texts& t = Settings::_lang();
  throw std::invalid_argument(
      t.join({t.get(txt::INCORRECT_VAL_), arg},
             {{std::string(txt::ALLOW_VAL), R"("jpg", "jpeg", "png", "webp")"},
              {std::string(txt::CURR_VAL), name}}));
}

const std::string& Screenshot::as(Kind kind) const {
  if (kind != kind_) throw std::logic_error("the screenshot is of another kind");
  return value_;
}

Screenshot ChromiumBase::get_screenshot(const ScreenshotOptions& options) {
  return _get_screenshot(options, nullptr);
}

Screenshot ChromiumBase::_get_screenshot(const ScreenshotOptions& options, const BaseElement*) {
  // Format first: a refused one sends nothing.
  std::string format;
  std::filesystem::path file;
  if (wanted(options.as_bytes)) {
    format = _picture_data_format(*options.as_bytes, "as_bytes");
  } else if (wanted(options.as_base64)) {
    format = _picture_data_format(*options.as_base64, "as_base64");
  } else {
    std::string path = options.path ? options.path->string() : "";
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    if (path.empty()) path = ".";
    if (has_picture_suffix(path)) {
      file = path;
    } else {
      std::string name = options.name.value_or("");
      if (name.empty()) name = title().value_or("") + ".jpg";
      if (!has_picture_suffix(name)) name += ".jpg";
      // Only the name is made valid: the folder is the caller's.
      file = std::filesystem::path(path) / recorder::make_valid_name(name);
    }
    const std::string suffix = common::ascii_lower(file.extension().string());
    format = suffix == ".jpg" ? "jpeg" : suffix.substr(std::min<std::size_t>(1, suffix.size()));
  }

  Json args = {{"format", format}};
  auto page_size = [&] {
    const Point size = rect().size();
    return PagePoint{size.x, size.y};
  };
  if (options.full_page) {
    auto [width, height] = page_size();
    if (width == 0 || height == 0) {
      throw std::runtime_error(
          Settings::_lang().join({Settings::_lang().get(txt::ZERO_PAGE_SIZE)}));
    }
    args["captureBeyondViewport"] = true;
    args["clip"] = {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}};
  } else if (options.left_top || options.right_bottom) {
    const PagePoint left_top = options.left_top.value_or(PagePoint{0, 0});
    const PagePoint right_bottom = options.right_bottom ? *options.right_bottom : page_size();
    auto [x, y] = left_top;
    auto [right, bottom] = right_bottom;
    const double width = right - x, height = bottom - y;
    // The browser never answers a capture of an empty or inverted clip, so
    // it would be waited for until the command's time-out.
    if (!(width > 0) || !(height > 0)) {
      throw std::invalid_argument("right_bottom " + point_text(right_bottom) +
                                  " must lie right of and below left_top " + point_text(left_top) +
                                  " for a region picture");
    }
    const bool beyond =
        !(location_in_viewport(*this, x, y) && location_in_viewport(*this, right, bottom));
    // With a vertical scroll bar only, a picture taken beyond the viewport
    // comes out shifted by the bar's width.
    if (beyond && truthy(_run_js("return document.body.scrollHeight > window.innerHeight;")) &&
        !truthy(_run_js("return document.body.scrollWidth > window.innerWidth;"))) {
      x += 10;
    }
    args["captureBeyondViewport"] = beyond;
    args["clip"] = {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"scale", 1}};
  }
  if (format == "jpeg") args["quality"] = 100;

  std::string data = _run_cdp_loaded("Page.captureScreenshot", args).at("data").get<std::string>();
  if (wanted(options.as_base64)) return Screenshot(Screenshot::Kind::base64, std::move(data));
  std::string bytes = listener_detail::base64_decode(data);
  if (wanted(options.as_bytes)) return Screenshot(Screenshot::Kind::bytes, std::move(bytes));

  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      throw std::filesystem::filesystem_error("cannot write the screenshot", file,
                                              std::make_error_code(std::errc::io_error));
    }
  }
  return Screenshot(Screenshot::Kind::path,
                    std::filesystem::absolute(file).lexically_normal().string());
}

void ChromiumBase::capture_screenshot(const std::string& folder, const std::string& name) {
  get_screenshot({.path = folder, .name = name});
}

}  // namespace automation
