// The browser element's resources: the content behind its address (`src`),
// that content saved to a file, and a picture of its box. They sit with the
// tab core because they reach the element's tab (its frame, its blob reader,
// its picture taker), which the element model's floor cannot name.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/tab/blob.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/data_packet.h"
#include "automation/units/rect.h"
#include "automation/units/scroller.h"
#include "common/ascii.h"
#include "common/value.h"
#include "recorder/tools.h"

namespace automation {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A length as a message shows it: "30", "12.5".
std::string pixels_text(double value) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

constexpr const char* kImageReady =
    R"(return this.complete && typeof this.naturalWidth != "undefined" && this.naturalWidth > 0 && typeof this.naturalHeight != "undefined" && this.naturalHeight > 0)";

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e9)));
}

std::string after_first_comma(const std::string& text) {
  const auto comma = text.find(',');
  return comma == std::string::npos ? text : text.substr(comma + 1);
}

// The text after the last "/" or "\".
std::string last_part(const std::string& address) {
  const auto cut = address.find_last_of("/\\");
  return cut == std::string::npos ? address : address.substr(cut + 1);
}

std::string text_of(const JsResult& r) {
  return r.value().is_string() ? r.value().get<std::string>() : std::string();
}

// Until the picture has loaded with a size, or the time is up; either way
// the caller goes on.
void wait_image(ChromiumElement& ele, double timeout) {
  const auto deadline = deadline_after(timeout);
  while (!common::truthy(ele._run_js(kImageReady).value()) && Clock::now() < deadline) {
    pause(0.05);
  }
}

// The content of the resource, with the address it was asked for in
// `address`.
ResourceContent read_src(ChromiumElement& ele, std::optional<double> timeout, bool base64_to_bytes,
                         std::string& address) {
  const double wait = timeout.value_or(ele.timeout());
  const std::string tag = ele.tag();
  if (tag == "img") wait_image(ele, wait);
  address = ele.attr(tag == "link" ? "href" : "src").value_or("");
  if (address.empty()) {
    const Texts& t = Settings::_lang();
    throw std::runtime_error(t.join({t.get(txt::NO_SRC_ATTR)}));
  }

  if (common::ascii_lower(address).starts_with("data:image")) {
    std::string data = after_first_comma(address);
    if (!base64_to_bytes) return ResourceContent::text(std::move(data));
    return ResourceContent::bytes(listener_detail::base64_decode(data));
  }

  const auto deadline = deadline_after(wait);
  if (address.starts_with("blob")) {
    std::string got;
    while (Clock::now() < deadline) {
      got = get_blob(ele._host(), address, base64_to_bytes);
      if (!got.empty()) break;
      pause(0.05);
    }
    if (got.empty()) return {};
    return base64_to_bytes ? ResourceContent::bytes(std::move(got))
                           : ResourceContent::text(std::move(got));
  }

  Json reply;
  while (Clock::now() < deadline) {
    std::string current;
    if (tag == "link") {
      current = ele.attr("href").value_or("");
    } else {
      current = text_of(ele.property("currentSrc"));
      if (current.empty()) current = text_of(ele.property("src"));
    }
    if (current.empty()) {
      pause(0.01);
      continue;
    }
    const Json node =
        ele._owner_cdp("DOM.describeNode", {{"backendNodeId", ele._backend_id()}}).at("node");
    std::string frame =
        node.is_object() && node.contains("frameId") && node.at("frameId").is_string()
            ? node.at("frameId").get<std::string>()
            : std::string();
    if (frame.empty()) frame = ele._host()._frame_id().value_or("");
    try {
      reply = ele._owner_cdp("Page.getResourceContent", {{"frameId", frame}, {"url", current}});
      break;
    } catch (const CDPError&) {
      pause(0.05);
    }
  }
  if (!reply.is_object() || reply.empty()) return {};
  std::string content = reply.value("content", std::string());
  if (reply.value("base64Encoded", false) && base64_to_bytes) {
    return ResourceContent::bytes(listener_detail::base64_decode(content));
  }
  return ResourceContent::text(std::move(content));
}

}  // namespace

const std::string& ResourceContent::as(Kind kind) const {
  if (kind != kind_) throw std::logic_error("the resource content is of another kind");
  return value_;
}

ResourceContent ChromiumElement::src(std::optional<double> timeout, bool base64_to_bytes) {
  std::string address;
  return read_src(*this, timeout, base64_to_bytes, address);
}

std::string ChromiumElement::save(const EleSaveOptions& options) {
  std::string address;
  const ResourceContent data = read_src(*this, options.timeout, true, address);
  if (!data || data.str().empty()) throw NoResourceError();

  fs::path folder = options.path.value_or(fs::path());
  if (folder.empty()) folder = ".";
  std::string name = options.name.value_or("");
  if (name.empty() && tag() == "img") {
    const std::string source = attr("src").value_or("");
    std::smatch match;
    static const std::regex kDataImage("data:image/(.*?);base64,");
    if (common::ascii_lower(source).starts_with("data:image") &&
        std::regex_search(source, match, kDataImage)) {
      name = "img." + match[1].str();
    }
  }
  if (name.empty()) {
    // Elements without a current source (`link`, `script`) are named after
    // the address the content was read from, or else their tag.
    name = last_part(text_of(property("currentSrc")));
    if (name.empty()) name = last_part(address);
    if (name.empty()) name = tag();
  }
  // Whatever its source (a page's data URL, its address, the caller), the
  // name is made valid before it meets the folder, so it stays inside it.
  name = recorder::make_valid_name(name);
  if (name.empty()) name = tag();
  if (recorder::path_suffix(name).empty()) name += ".jpg";
  fs::path target = folder / name;
  if (options.rename) target = recorder::get_usable_path(target);
  fs::create_directories(target.parent_path());
  target = fs::absolute(target).lexically_normal();

  // Text comes as UTF-8 and is written as it is; bytes unchanged.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(data.str().data(), static_cast<std::streamsize>(data.str().size()));
  out.close();
  if (!out) {
    throw fs::filesystem_error("cannot write the resource", target,
                               std::make_error_code(std::errc::io_error));
  }
  return target.string();
}

Screenshot ChromiumElement::get_screenshot(const EleScreenshotOptions& options) {
  if (tag() == "img") wait_image(*this, timeout());
  const Point size = rect().size();
  // A picture of nothing: the browser would fail the capture without a cause.
  if (!(size.x > 0) || !(size.y > 0)) {
    throw std::runtime_error("the element is " + pixels_text(size.x) + " x " + pixels_text(size.y) +
                             " px, so it has no picture to take: " + to_string());
  }
  if (options.scroll_to_center) scroll().to_see(true);
  const Point location = rect().location();
  std::string name = options.name.value_or("");
  if (name.empty()) name = tag() + ".jpg";
  return _host()._get_screenshot(
      {.path = options.path,
       .name = name,
       .as_bytes = options.as_bytes,
       .as_base64 = options.as_base64,
       .full_page = false,
       .left_top = PagePoint{location.x, location.y},
       .right_bottom = PagePoint{location.x + size.x, location.y + size.y}},
      this);
}

}  // namespace automation
