// Saving the document of a browser tab as a single-file web archive (MHTML)
// or as a PDF document, or only reading that content.
//
//   save_page(*tab, "out", "report.pdf");   // writes out/report.pdf, returns its bytes
//   save_page(*tab, "out/Page.MHTML");      // writes out/Page.mhtml, returns the text
//   get_mhtml(*tab);                        // the text only, no file
//
// Nothing here keeps state; each call waits for its replies on the caller's
// thread. An existing file of the same path is replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"

namespace automation {

class ChromiumBase;

// The bytes of a PDF document.
using PdfBytes = std::vector<std::uint8_t>;
// What saving a page gives: the MHTML text, or the PDF bytes.
using SavedPage = std::variant<std::string, PdfBytes>;

// Saves the page of `tab`. A `name` ending in ".pdf" or ".mhtml" (exactly so,
// lower case) loses that suffix and picks the format; a `path` whose last
// component ends in either (in any case) names the file instead: its stem
// becomes the name, its parent the folder, its suffix the format, whatever
// `name` and `as_pdf` say. Otherwise `path` is the folder and `as_pdf`
// decides. `options` are the PDF print parameters. With neither `path` nor
// `name` no file is written.
SavedPage save_page(ChromiumBase& tab, std::optional<std::filesystem::path> path = std::nullopt,
                    std::optional<std::string> name = std::nullopt, bool as_pdf = false,
                    Json options = Json::object());

// The document as MHTML text, exactly as the browser gives it (CR LF line
// ends). With a folder or a name it is also written to
// <folder or ".">/<valid name or valid title>.mhtml, with plain line feeds.
// Errors of the DevTools command pass unchanged; file-system errors pass as
// std::filesystem::filesystem_error.
std::string get_mhtml(ChromiumBase& page, std::optional<std::filesystem::path> path = std::nullopt,
                      std::optional<std::string> name = std::nullopt);

// The document printed as PDF, with `options` as the parameters of
// "Page.printToPDF" ("transferMode" is always "ReturnAsBase64";
// "printBackground" is true unless given). Written like get_mhtml's file, with
// ".pdf". Any failure of the print command throws std::runtime_error with the
// GET_PDF_FAILED message.
PdfBytes get_pdf(ChromiumBase& page, std::optional<std::filesystem::path> path = std::nullopt,
                 std::optional<std::string> name = std::nullopt, Json options = Json::object());

}  // namespace automation
