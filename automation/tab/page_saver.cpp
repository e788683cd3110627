/*
 * Fetches a page's content through a DevTools command and, when a folder or name is given, writes
 * it to a file as well. `save_page` only settles folder, name and format, then hands over to
 * `get_mhtml` or `get_pdf`. Both fetch the content before they touch the disk, so a failed command
 * creates no folder and leaves an existing file alone. The content is returned whether or not a
 * file was written.
 */
#include "automation/tab/page_saver.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/data_packet.h"
#include "common/ascii.h"
#include "recorder/tools.h"

namespace automation {
namespace {

namespace fs = std::filesystem;

// `path` as this platform writes it: repeated separators and "." components
// gone, no trailing separator, "." for nothing left.
std::string normalise(const std::string& path) {
  // "/a//./b/" becomes "/a/b" and "" becomes ".". Components of ".." are kept, as nothing here
  // resolves them.
  std::string out = !path.empty() && path.front() == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out.empty() ? "." : out;
}

bool ends_with(const std::string& text, std::string_view end) { return text.ends_with(end); }

// The file that `get_mhtml` and `get_pdf` write: the folder (created when
// missing) and the valid name, joined by the separator.
fs::path target_file(ChromiumBase& page, const std::optional<fs::path>& path,
                     const std::optional<std::string>& name, std::string_view suffix) {
  // An empty path counts as the current folder, and an empty name below falls back to the page
  // title.
  const std::string folder = path && !path->empty() ? path->string() : std::string(".");
  fs::create_directories(folder);
  const std::string valid = name && !name->empty()
                                ? recorder::make_valid_name(*name)
                                : recorder::make_valid_name(page.title().value_or(""));
  return fs::path(folder + "/" + valid + std::string(suffix));
}

void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing here flushes the buffer while the result can still be checked; a failure in the
  // destructor would go unnoticed.
  if (out) out.close();
  if (!out) {
    throw fs::filesystem_error("cannot write the saved page", file,
                               std::error_code(errno ? errno : EIO, std::generic_category()));
  }
}

}  // namespace

SavedPage save_page(ChromiumBase& tab, std::optional<fs::path> path,
                    std::optional<std::string> name, bool as_pdf, Json options) {
  // Stays empty until a suffix picks the format; only then does `as_pdf` decide.
  std::optional<bool> pdf;
  if (name && !name->empty()) {
    if (ends_with(*name, ".pdf")) {
      // "report.pdf" becomes "report", and `get_pdf` adds the suffix again. A name of just ".pdf"
      // becomes empty, so the title is used.
      name->resize(name->size() - 4);
      pdf = true;
    } else if (ends_with(*name, ".mhtml")) {
      name->resize(name->size() - 6);
      pdf = false;
    }
  }
  if (path && !path->empty()) {
    // Normalising first drops a trailing separator, so "out/a.pdf/" is still taken as naming a
    // file.
    const std::string normal = normalise(path->string());
    const size_t slash = normal.rfind('/');
    const std::string last = slash == std::string::npos ? normal : normal.substr(slash + 1);
    const std::string suffix = common::ascii_lower(recorder::path_suffix(last));
    if (suffix == ".mhtml" || suffix == ".pdf") {
      name = recorder::path_stem(last);
      // "a.pdf" gives the folder ".", "/a.pdf" gives "/", and "out/a.pdf" gives "out". The root
      // needs its own case because the text before its slash is empty.
      path = slash == std::string::npos ? fs::path(".")
             : slash == 0               ? fs::path("/")
                                        : fs::path(normal.substr(0, slash));
      pdf = suffix == ".pdf";
    } else {
      path = fs::path(normal);
    }
  }
  if (pdf.value_or(as_pdf)) return get_pdf(tab, path, name, std::move(options));
  return get_mhtml(tab, path, name);
}

std::string get_mhtml(ChromiumBase& page, std::optional<fs::path> path,
                      std::optional<std::string> name) {
  const std::string text = page._run_cdp("Page.captureSnapshot").at("data").get<std::string>();
  // Tests whether the arguments were given, not what they hold: an empty path or name still leads
  // to a file.
  if (!path && !name) return text;
  const fs::path file = target_file(page, path, name, ".mhtml");
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops a carriage return only when a line feed follows; a lone one is kept. The returned text
    // keeps its original line ends.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  write_file(file, plain);
  return text;
}

PdfBytes get_pdf(ChromiumBase& page, std::optional<fs::path> path, std::optional<std::string> name,
                 Json options) {
  // Any other kind of value, null included, gives way to an empty object, so that the keys below
  // can be set.
  if (!options.is_object()) options = Json::object();
  // Overrides the caller's value, because the reply's "data" is decoded as Base64 below.
  options["transferMode"] = "ReturnAsBase64";
  if (!options.contains("printBackground")) options["printBackground"] = true;
  std::string decoded;
  // Covers the command, a reply without text in "data", and the decoding. Writing happens after
  // it, so file errors keep their own type.
  try {
    decoded = listener_detail::base64_decode(
        page._run_cdp("Page.printToPDF", options).at("data").get<std::string>());
  } catch (const std::exception&) {
    const Texts& t = Settings::_lang();
    throw std::runtime_error(t.join({t.get(txt::GET_PDF_FAILED)}));
  }
  PdfBytes bytes(decoded.begin(), decoded.end());
  if (!path && !name) return bytes;
  write_file(target_file(page, path, name, ".pdf"), decoded);
  return bytes;
}

}  // namespace automation
