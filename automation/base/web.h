// Web helpers shared by the element kinds: HTML character references, the
// text a reader sees in an element, the printed element tree, and links made
// absolute against a base address.
//
//   format_html("a&nbsp;&lt;b&gt;")                     // "a <b>"
//   make_absolute_link("../x.png", "https://h/a/b/")    // "https://h/a/x.png"
//   get_ele_txt(*element)                               // "Title\nFirst line"
//
// `html_unescape`, `format_html` and `make_absolute_link` need nothing of the
// library; `get_ele_txt` and `tree` walk any element kind through the element
// base. Nothing here keeps state: every function may run on any thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace automation {

class BaseParser;
class CorvaneElement;

// Every character reference in `text` resolved by the HTML rules for text:
// named references from the full HTML5 table (the legacy names also without
// ";", longest match first), decimal and hexadecimal ones; a reference to 0, to
// a surrogate or beyond U+10FFFF gives U+FFFD, 0x80-0x9F the windows-1252
// characters; anything that is no reference stays as written.
std::string html_unescape(std::string_view text);

// `html_unescape`, then every no-break space (U+00A0) as a plain space. Empty
// text comes back unchanged.
std::string format_html(std::string_view text);

// The link cleaned (white space trimmed, backslashes as "/") and made absolute
// against `base`: a relative link is resolved (non-strict: a link with the
// base's own scheme counts as relative; dot segments removed), a link starting
// with "//" gets the base's scheme. Empty `link` comes back unchanged. Throws
// std::invalid_argument when the host part of the link or of the base has an
// unbalanced "[" or "]" or characters that become URL delimiters under NFKC.
std::string make_absolute_link(std::string_view link, std::string_view base = {});

// The visible text of an element: inline content on one line, a line break
// around blocks and after each br, a tab between neighbouring table cells, the
// spacing of pre kept, script, style and media content left out. The tree is
// walked with an explicit stack, so nesting depth costs no call stack.
std::string get_ele_txt(CorvaneElement& element);

// What `tree` prints of each element's text: `false`/0 nothing, `true` the
// first direct text node whole, a number n other than 0 its first n
// characters (negative: all but the last -n).
using TreeText = std::variant<bool, long>;

// Prints the element tree below `ele_or_page` (its static copy, `s_ele()`)
// to `out`, one line per element with box-drawing prefixes.
void tree(BaseParser& ele_or_page, TreeText text = false, bool show_js = false,
          bool show_css = false);
void tree(BaseParser& ele_or_page, std::ostream& out, TreeText text = false, bool show_js = false,
          bool show_css = false);

}  // namespace automation
