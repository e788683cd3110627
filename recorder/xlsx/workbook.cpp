/*
 * Keeps a spreadsheet package in memory: its parts, the XML trees of the workbook part,
 * relationships and content types, the style and string tables, and the list of sheets. A workbook
 * starts fresh with one sheet; the loaders then gather the bytes and hand them to read, which
 * follows the relationships from the package root to the workbook part and on to tables and
 * sheets. Worksheet parts are attached unread. write builds the next package in a copy,
 * recompressing what changed and passing the rest through, and makes that copy the current package
 * once the archive is finished.
 */
#include "recorder/xlsx/workbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <unicode/unistr.h>
#include <pugixml.hpp>

#include "common/errors.h"
#include "recorder/target_file.h"

namespace xlsx {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
// Ends in a slash because add_part appends a bare type name, such as "styles", while kRelNs is the
// namespace itself and has none.
constexpr const char* kRelBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* kSheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

// Relationship types are compared by their tail, so "/worksheet" matches whatever base URI stands
// in front of it.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Gives the key under which titles count as equal. ICU's default folding is the full one, so
// "Straße" and "STRASSE" both become "strasse"; a plain lower-casing would keep them apart.
std::string folded(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string escape_text(std::string_view s) {
  std::string out;
  xml_escape_into(out, s, false);
  return out;
}

// Tells whether white space at either end needs xml:space="preserve", without which a reader may
// drop it. " a" needs it; "a b" and the empty text do not.
bool needs_preserve(std::string_view s) {
  if (s.empty()) return false;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return space(s.front()) || space(s.back());
}

// The colon stays in the result, so it can be put straight before a local name: "x:workbook" gives
// "x:", and "workbook" gives an empty text.
std::string element_prefix(const pugi::xml_node& root) {
  std::string_view rn = root.name();
  const auto colon = rn.find(':');
  return colon == std::string_view::npos ? "" : std::string(rn.substr(0, colon + 1));
}

}  // namespace

// Returns the position of a plain string, entering it if it is new. Cells refer to strings by
// position, so text and xml must grow together and keep their order; the id is the size before the
// push.
int Workbook::Strings::add(const std::string& s) {
  if (auto it = index.find(s); it != index.end()) return it->second;
  const int id = static_cast<int>(text.size());
  // The finished element is stored because strings_pieces writes it out as it stands. Its prefix
  // has to be that of the sst root, or the item would fall outside the root's namespace.
  std::string x =
      "<" + prefix + "si><" + prefix + (needs_preserve(s) ? "t xml:space=\"preserve\">" : "t>");
  x += escape_text(s) + "</" + prefix + "t></" + prefix + "si>";
  xml.push_back(std::move(x));
  text.push_back(s);
  index.emplace(s, id);
  changed = true;
  return id;
}

Workbook::Workbook() { fresh(); }
Workbook::~Workbook() = default;

// Builds the trees that a file would otherwise supply. Styles, strings and sheets get no
// relationship or content type here; write adds those through add_part when it finds the parts not
// yet registered.
void Workbook::fresh() {
  types_ = std::make_unique<pugi::xml_document>();
  auto types = types_->append_child("Types");
  types.append_attribute("xmlns") = kTypesNs;
  const auto def = [&](const char* ext, const char* type) {
    auto d = types.append_child("Default");
    d.append_attribute("Extension") = ext;
    d.append_attribute("ContentType") = type;
  };
  def("rels", "application/vnd.openxmlformats-package.relationships+xml");
  def("xml", "application/xml");
  auto o = types.append_child("Override");
  o.append_attribute("PartName") = "/xl/workbook.xml";
  o.append_attribute("ContentType") =
      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
  rels_ = std::make_unique<pugi::xml_document>();
  auto rels = rels_->append_child("Relationships");
  rels.append_attribute("xmlns") = kPkgRels;
  auto r = rels.append_child("Relationship");
  r.append_attribute("Id") = "rId1";
  r.append_attribute("Type") =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
  r.append_attribute("Target") = "xl/workbook.xml";
  book_ = std::make_unique<pugi::xml_document>();
  auto wb = book_->append_child("workbook");
  wb.append_attribute("xmlns") = kMain;
  wb.append_attribute("xmlns:r") = kRelNs;
  wb.append_child("bookViews").append_child("workbookView").append_attribute("activeTab") = 0;
  wb.append_child("sheets");
  book_rels_ = std::make_unique<pugi::xml_document>();
  book_rels_->append_child("Relationships").append_attribute("xmlns") = kPkgRels;
  // Together with strings_.changed below, this makes the first write produce these parts although
  // nothing has been edited.
  book_changed_ = true;
  styles_ = Stylesheet();
  strings_ = {};
  strings_.changed = true;
  sheets_.clear();
  // Must follow sheets_.clear(): with an older "Sheet" still in the list, the new one would be
  // named "Sheet1".
  create_sheet("Sheet");
}

std::unique_ptr<Workbook> Workbook::load(const fs::path& path, const LoadOptions& options) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status))
    throw common::file_not_found("No such file: '" + path.string() + "'", path);
  if (fs::is_directory(status))
    throw InvalidFileError(path.string() + ": is a folder, not a workbook");
  const auto size = fs::file_size(path, ec);
  // Checked before the first byte is read, so a file over the limit is turned away without taking
  // memory for its content.
  if (!ec && size > options.limits.max_file_size)
    throw InvalidFileError(path.string() + ": the file is larger than the reading limit");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw common::permission_denied("cannot read '" + path.string() + "'", path);
  std::string bytes;
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::unique_ptr<Workbook> wb(new Workbook());
  // The bytes move into the workbook before read gets its view of them. A view of the local string
  // would dangle once this function returns, while parts may still wait in it.
  wb->source_ = std::move(bytes);
  wb->read(wb->source_, path.string(), options);
  return wb;
}

// Does the work of load with system calls: lstat looks at a link itself, not at what it points to,
// and the file is opened through recorder::open_target. The parsing afterwards is the same.
std::unique_ptr<Workbook> Workbook::load_target(const fs::path& path, const LoadOptions& options) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
    throw common::file_not_found("No such file: '" + path.string() + "'", path);
  if (S_ISDIR(st.st_mode)) throw InvalidFileError(path.string() + ": is a folder, not a workbook");
  const int fd = recorder::open_target(path, O_RDONLY);
  // Closes the descriptor on each way out, including the exceptions thrown below and by read.
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Measures the file that was opened, which need not be the one lstat saw if the path was changed
  // in between.
  if (::fstat(fd, &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) > options.limits.max_file_size)
    throw InvalidFileError(path.string() + ": the file is larger than the reading limit");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the call before any data arrives; that is no error, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) recorder::fail_file("read", path.string(), errno);
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // The size taken above is a snapshot, and the file may grow while it is read. Checking after
    // each append keeps the excess to one buffer, at most 65536 bytes.
    if (bytes.size() > options.limits.max_file_size)
      throw InvalidFileError(path.string() + ": the file is larger than the reading limit");
  }
  std::unique_ptr<Workbook> wb(new Workbook());
  wb->source_ = std::move(bytes);
  wb->read(wb->source_, path.string(), options);
  return wb;
}

// Takes a copy, so the caller may drop its buffer afterwards. `name` takes the place of the path
// in error messages.
std::unique_ptr<Workbook> Workbook::load_bytes(std::string_view bytes, const std::string& name,
                                               const LoadOptions& options) {
  std::unique_ptr<Workbook> wb(new Workbook());
  // Parts may be left in the bytes to be inflated later.
  wb->source_ = std::string(bytes);
  wb->read(wb->source_, name, options);
  return wb;
}

// Replaces what the constructor set up. The order matters: the root relationships name the
// workbook part, that part's own relationships give styles, strings and sheet parts, and the
// sheets are looked up by relationship id last.
void Workbook::read(std::string_view bytes, const std::string& name, const LoadOptions& options) {
  file_ = name;
  data_only_ = options.data_only;
  max_cells_ = options.limits.max_cells;
  package_ = Package::read(bytes, name, options.limits);
  // Always throws, so the code after a call to it may rely on the condition just tested; xml_part
  // dereferences `text` on that ground.
  const auto bad = [&](const std::string& what) -> void {
    throw InvalidFileError(name + ": " + what);
  };
  const auto xml_part = [&](pugi::xml_document& doc, const std::string& part) {
    const std::string* text = package_.find(part);
    if (!text) bad(part + ": the part is missing");
    parse_xml(doc, *text, name, part);
  };
  types_ = std::make_unique<pugi::xml_document>();
  xml_part(*types_, "[Content_Types].xml");
  rels_ = std::make_unique<pugi::xml_document>();
  xml_part(*rels_, "_rels/.rels");
  book_part_.clear();
  // The first officeDocument relationship wins; the loop stops there.
  for (auto r : rels_->document_element().children()) {
    if (r.type() != pugi::node_element || local_name(r) != "Relationship") continue;
    if (ends_with(attr(r, "Type"), "/officeDocument")) {
      book_part_ = resolve_target("", attr(r, "Target"));
      if (book_part_.empty())
        bad("_rels/.rels: the workbook relationship points outside the package");
      break;
    }
  }
  if (book_part_.empty()) bad("_rels/.rels: no workbook part is named; not a spreadsheet");
  book_ = std::make_unique<pugi::xml_document>();
  xml_part(*book_, book_part_);
  const auto root = book_->document_element();
  if (local_name(root) != "workbook") bad(book_part_ + ": not a workbook part");
  prefix_ = element_prefix(root);
  if (auto pr = child(root, "workbookPr")) {
    // Both spellings are valid for an XML boolean.
    const auto v = attr(pr, "date1904");
    date1904_ = v == "1" || v == "true";
  }
  // Text that is no number counts as 0 and a negative number is raised to 0. An index past the
  // last sheet is kept here; active() deals with it.
  active_ = 0;
  if (auto views = child(root, "bookViews"))
    if (auto view = child(views, "workbookView"))
      active_ = std::max(0, std::atoi(std::string(attr(view, "activeTab")).c_str()));

  book_rels_ = std::make_unique<pugi::xml_document>();
  const std::string rels_part = rels_name(book_part_);
  struct Rel {
    std::string type, target;
  };
  // Relationships by id, with targets already resolved to part names. If an id occurs twice, the
  // later one replaces the earlier.
  std::unordered_map<std::string, Rel> rels;
  if (package_.contains(rels_part)) {
    xml_part(*book_rels_, rels_part);
    for (auto r : book_rels_->document_element().children()) {
      if (r.type() != pugi::node_element || local_name(r) != "Relationship") continue;
      // External targets are never fetched; they stay as written.
      if (attr(r, "TargetMode") == "External") continue;
      const std::string target = resolve_target(book_part_, attr(r, "Target"));
      if (target.empty())
        bad(rels_part + ": relationship '" + std::string(attr(r, "Id")) +
            "' points outside the package (" + std::string(attr(r, "Target")) + ")");
      rels[std::string(attr(r, "Id"))] = {std::string(attr(r, "Type")), target};
    }
  } else {
    book_rels_->append_child("Relationships").append_attribute("xmlns") = kPkgRels;
  }
  styles_ = Stylesheet();
  strings_ = {};
  bool have_styles = false, have_strings = false;
  for (const auto& [id, rel] : rels) {
    if (ends_with(rel.type, "/styles")) {
      styles_part_ = rel.target;
      // A relationship whose part is absent leaves have_styles false, so the default name is
      // chosen below and the tables of a new workbook stay in use. Strings work likewise.
      if (const std::string* text = package_.find(rel.target)) {
        styles_.load(*text, name, rel.target);
        have_styles = true;
      }
    } else if (ends_with(rel.type, "/sharedStrings")) {
      strings_part_ = rel.target;
      if (const std::string* text = package_.find(rel.target)) {
        pugi::xml_document doc;
        parse_xml(doc, *text, name, rel.target);
        const auto sst = doc.document_element();
        strings_.prefix = element_prefix(sst);
        // The two counts are left out because strings_pieces writes its own. The parser has
        // decoded the other values, so they are escaped again: a value read as a&b is stored as
        // a&amp;b.
        for (auto a : sst.attributes()) {
          const std::string_view n = a.name();
          if (n == "count" || n == "uniqueCount") continue;
          strings_.root_attrs += " " + std::string(n) + "=\"";
          for (char c : std::string_view(a.value())) {
            if (c == '"')
              strings_.root_attrs += "&quot;";
            else if (c == '&')
              strings_.root_attrs += "&amp;";
            else if (c == '<')
              strings_.root_attrs += "&lt;";
            else
              strings_.root_attrs += c;
          }
          strings_.root_attrs += "\"";
        }
        for (auto si : sst.children()) {
          if (si.type() != pugi::node_element || local_name(si) != "si") continue;
          // The plain text is the item's direct t elements plus the t of each r run: runs "Hel"
          // and "lo" read as "Hello". Other children, such as phonetic hints, add nothing to it.
          std::string t;
          for (auto n : si.children()) {
            if (n.type() != pugi::node_element) continue;
            if (local_name(n) == "t") t += n.text().get();
            if (local_name(n) == "r")
              if (auto rt = child(n, "t")) t += rt.text().get();
          }
          // The element is also kept as written, so run formatting and phonetic hints survive a
          // save though the plain text lacks them.
          std::ostringstream x;
          si.print(x, "", pugi::format_raw, pugi::encoding_utf8);
          const int idx = static_cast<int>(strings_.text.size());
          strings_.xml.push_back(x.str());
          strings_.text.push_back(t);
          // An item with runs stays out of the index, or a plain cell of the same text would take
          // on its formatting. For repeated plain items emplace keeps the first index, yet each
          // still fills its own slot, so the positions used by the cells hold.
          if (!child(si, "r")) strings_.index.emplace(t, idx);
        }
        have_strings = true;
      }
    }
  }
  strings_.changed = false;
  // The name picked here is one the package does not hold, normally the plain one, or the "_1"
  // form if another part has it. That absence is what makes write register the part.
  if (!have_styles) {
    styles_part_ = "xl/styles.xml";
    if (package_.contains(styles_part_)) styles_part_ = "xl/styles_1.xml";
  }
  if (!have_strings) {
    strings_part_ = "xl/sharedStrings.xml";
    if (package_.contains(strings_part_)) strings_part_ = "xl/sharedStrings_1.xml";
  }
  sheets_.clear();
  if (auto sheets = child(root, "sheets")) {
    for (auto s : sheets.children()) {
      if (s.type() != pugi::node_element || local_name(s) != "sheet") continue;
      Sheet sheet;
      sheet.title = attr(s, "name");
      sheet.rid = attr(s, "id");
      auto rel = rels.find(sheet.rid);
      if (rel == rels.end()) bad(book_part_ + ": sheet '" + sheet.title + "' has no part");
      sheet.part = rel->second.target;
      if (!package_.contains(sheet.part))
        bad(sheet.part + ": the part of sheet '" + sheet.title + "' is missing");
      // Whatever is not a worksheet counts as a chart and gets no Worksheet. It still takes its
      // place in sheets_, so active_ keeps matching activeTab, and its title stays reserved.
      sheet.chart = !ends_with(rel->second.type, "/worksheet");
      if (!sheet.chart) {
        sheet.ws = std::make_unique<Worksheet>(*this, sheet.title);
        // Read when first used: a large part may still be in the file.
        sheet.ws->attach(sheet.part, nullptr);
      }
      sheets_.push_back(std::move(sheet));
    }
  }
  // The constructor's create_sheet had set this; right after loading, the workbook part matches
  // the file and need not be rewritten.
  book_changed_ = false;
  // Swapping with an empty string gives the memory back, which clear() need not do. It has to wait
  // for the case where no part is still to be inflated from these bytes.
  if (!package_.any_deferred()) std::string().swap(source_);
}

// Returns false if no worksheet has the title, which includes a chart sheet of that name. Without
// a title the active sheet is used, and a workbook without worksheets throws. The workbook is
// dropped on return.
bool Workbook::read_rows(
    const fs::path& path, const std::optional<std::string>& title,
    const std::function<void(std::int64_t, const std::vector<std::pair<int, common::Value>>&)>&
        take,
    const LoadOptions& options) {
  auto wb = load(path, options);
  Worksheet* ws = title ? wb->find(*title) : &wb->active();
  if (!ws) return false;
  ws->stream_rows(take);
  return true;
}

// Chart sheets are left out here but listed by sheetnames, so positions in the two results can
// differ.
std::vector<Worksheet*> Workbook::worksheets() {
  std::vector<Worksheet*> out;
  for (auto& s : sheets_)
    if (s.ws) out.push_back(s.ws.get());
  return out;
}

std::vector<std::string> Workbook::sheetnames() const {
  std::vector<std::string> out;
  for (const auto& s : sheets_) out.push_back(s.title);
  return out;
}

// Compares the title exactly, case included, unlike check_title. The result stays valid when
// sheets are added, since each Worksheet is held by pointer and does not move with the vector.
Worksheet* Workbook::find(std::string_view title) {
  for (auto& s : sheets_)
    if (s.ws && s.title == title) return s.ws.get();
  return nullptr;
}

Worksheet& Workbook::operator[](std::string_view title) {
  if (Worksheet* ws = find(title)) return *ws;
  throw common::KeyError("Worksheet " + std::string(title) + " does not exist.");
}

bool Workbook::is_chartsheet(std::string_view title) const {
  for (const auto& s : sheets_)
    if (s.title == title) return s.chart;
  return false;
}

// Falls back to the first worksheet when active_ is out of range or names a chart sheet; an
// activeTab of 5 in a book of three sheets ends up there.
Worksheet& Workbook::active() {
  if (active_ >= 0 && static_cast<std::size_t>(active_) < sheets_.size() && sheets_[active_].ws)
    return *sheets_[active_].ws;
  for (auto& s : sheets_)
    if (s.ws) return *s.ws;
  throw std::invalid_argument(file_ + ": the workbook holds no worksheet");
}

// Finds the sheet by identity, not by title. The stored index counts chart sheets too, and
// choosing the sheet that is already active does not mark the workbook part as changed.
void Workbook::set_active(const Worksheet& sheet) {
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].ws.get() == &sheet) {
      if (active_ != static_cast<int>(i)) book_changed_ = true;
      active_ = static_cast<int>(i);
      return;
    }
  }
  throw std::invalid_argument("the sheet is not part of this workbook");
}

// `self` is the sheet being renamed, which must not clash with its own old title, as when only the
// case changes. create_sheet passes null, so each existing title counts.
void Workbook::check_title(std::string_view title, const Worksheet* self) const {
  if (title.empty()) throw std::invalid_argument("A sheet title cannot be empty");
  // A NUL would end the title where the file's reader stops reading it; the
  // message writes it out, so that it is seen and does not end the text.
  const auto shown = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '\0')
        out += "\\x00";
      else
        out += c;
    }
    return out;
  };
  // The length 8 is given because the set ends in a NUL; built from the bare literal, the view
  // would stop before it and let that character through.
  for (char c : title)
    if (std::string_view("[]:*?/\\\0", 8).find(c) != std::string_view::npos)
      throw std::invalid_argument("Invalid character " + shown(std::string_view(&c, 1)) +
                                  " found in sheet title '" + shown(title) + "'");
  // Spreadsheet programs quote a title in apostrophes where formulas name it,
  // and drop a sheet whose own title begins or ends with one.
  if (title.front() == '\'' || title.back() == '\'')
    throw std::invalid_argument("Invalid character ' found in sheet title '" + std::string(title) +
                                "'");
  // A character beyond the basic plane takes two units: 16 such emoji make 32 and are refused,
  // while 15 and one letter make 31 and pass.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
  // Spreadsheet programs count the title in UTF-16 units.
  if (u.length() > 31)
    throw std::invalid_argument("Sheet title '" + std::string(title) +
                                "' is longer than 31 characters");
  const std::string key = folded(title);
  for (const auto& s : sheets_) {
    // A chart sheet has a null ws. Testing that first keeps it from equalling a null `self` and
    // being skipped.
    if (s.ws && s.ws.get() == self) continue;
    if (folded(s.title) == key)
      throw std::invalid_argument("A sheet titled '" + s.title + "' exists already");
  }
}

// Without a title it tries "Sheet", then "Sheet1", "Sheet2" and so on until one is free. A title
// passed in is not altered; a clash throws from check_title before anything has changed.
Worksheet& Workbook::create_sheet(std::optional<std::string> title) {
  if (!title) {
    title = "Sheet";
    for (int n = 1;; ++n) {
      bool taken = false;
      for (const auto& s : sheets_) taken = taken || folded(s.title) == folded(*title);
      if (!taken) break;
      title = "Sheet" + std::to_string(n);
    }
  }
  check_title(*title, nullptr);
  Sheet sheet;
  sheet.title = *title;
  sheet.added = true;
  // Both places must be searched, because a sheet added since the last save is not in the package
  // yet. With sheet1.xml in the package and an unsaved sheet2.xml, the next is sheet3.xml.
  for (int n = 1;; ++n) {
    std::string part = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
    bool used = package_.contains(part);
    for (const auto& s : sheets_) used = used || s.part == part;
    if (!used) {
      sheet.part = std::move(part);
      break;
    }
  }
  sheet.ws = std::make_unique<Worksheet>(*this, *title);
  sheet.ws->part_ = sheet.part;
  sheets_.push_back(std::move(sheet));
  book_changed_ = true;
  return *sheets_.back().ws;
}

// The title is held twice, and find and the workbook part go by the copy in sheets_, so it must
// follow the Worksheet. No check is made here.
void Workbook::renamed(const Worksheet& ws) {
  for (auto& s : sheets_)
    if (s.ws.get() == &ws) s.title = ws.title();
  book_changed_ = true;
}

// Appends to `order` the pieces of the shared strings part: a head, the items, and the closing
// tag. `order` points into `made`, which is a deque so that elements stay in place while more are
// pushed.
void Workbook::strings_pieces(std::deque<Deflated>& made, std::vector<const Deflated*>& order) {
  std::string head;
  head.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<");
  head.append(strings_.prefix).append("sst");
  if (strings_.root_attrs.empty())
    head.append(" xmlns=\"").append(kMain).append("\"");
  else
    head.append(strings_.root_attrs);
  // The head is made anew at each save because the count changes. Items already deflated still
  // count, since their emptied slots remain in xml.
  const std::string count = std::to_string(strings_.xml.size());
  head.append(" count=\"").append(count).append("\" uniqueCount=\"").append(count).append("\">");
  made.push_back(deflate_piece(head));
  order.push_back(&made.back());
  // Items never change once added: those deflated before are kept as they
  // are, and their text is let go.
  std::string items;
  // Resumes where the last save stopped: with 100 items deflated and 20 added, it handles 100 to
  // 119 and the head says 120. A piece is closed once it reaches 4 MiB or at the last item.
  for (std::size_t i = strings_.deflated; i < strings_.xml.size(); ++i) {
    items.append(strings_.xml[i]);
    std::string().swap(strings_.xml[i]);
    if (items.size() >= (4u << 20) || i + 1 == strings_.xml.size()) {
      strings_.pieces.push_back(deflate_piece(items));
      items.clear();
    }
  }
  strings_.deflated = strings_.xml.size();
  // The pointers are taken after the loop, when strings_.pieces has stopped growing for this save.
  for (const auto& p : strings_.pieces) order.push_back(&p);
  made.push_back(deflate_piece("</" + strings_.prefix + "sst>"));
  order.push_back(&made.back());
}

void Workbook::save(const fs::path& path) {
  write_file_replacing(path, [&](const ZipWriter::Sink& sink) {
    ZipWriter zip(sink);
    write(zip);
  });
}

// Counts modified sheets alone, since the others are copied without their cells. A sheet with
// exactly max_cells_ cells passes.
void Workbook::check_cell_budget() const {
  for (const auto& s : sheets_) {
    if (!s.ws || !s.ws->modified()) continue;
    if (const std::uint64_t n = s.ws->cell_count(); n > max_cells_)
      throw std::length_error("sheet '" + s.title + "' would hold " + std::to_string(n) +
                              " cells, more than a write loads into memory (the cell budget of " +
                              std::to_string(max_cells_) + " cells): the workbook is not saved");
  }
}

// Runs the same write as save, so it too moves the workbook on to the state just written.
std::string Workbook::save_bytes() {
  std::string bytes;
  ZipWriter zip([&](std::string_view piece) { bytes.append(piece); });
  write(zip);
  return bytes;
}

void Workbook::write(ZipWriter& zip) {
  // Parts are replaced in this copy, and package_ takes it over only after the archive is
  // finished. The XML trees, by contrast, are edited in place.
  Package out = package_;
  bool any_sheet = false;
  auto types = types_->document_element();
  bool sheet_types_changed = false;
  // Parts written from deflated pieces; the package keeps an empty stand-in.
  std::deque<Deflated> made;
  // Part name to its pieces, in the order in which they make up the entry.
  std::map<std::string, std::vector<const Deflated*>> pieces;
  for (const auto& s : sheets_) {
    if (!s.ws || !(s.ws->modified() || s.ws->streamed_)) continue;
    s.ws->write_parts(out, types, sheet_types_changed);
    auto& order = pieces[s.part];
    s.ws->write_pieces(made, order);
    s.ws->streamed_ = true;
    out.put(s.part, {});
    any_sheet = any_sheet || s.ws->modified();
  }
  auto rels = book_rels_->document_element();
  const std::string rels_prefix = element_prefix(rels);
  // Gives the lowest free id: with rId1 and rId3 taken it returns rId2. It scans the tree each
  // time, so ids appended by add_part are seen by the next call.
  const auto next_rid = [&]() {
    for (int n = 1;; ++n) {
      const std::string id = "rId" + std::to_string(n);
      bool used = false;
      for (auto r : rels.children()) used = used || attr(r, "Id") == id;
      if (!used) return id;
    }
  };
  const auto has_override = [&](const std::string& part) {
    const std::string name = "/" + part;
    for (auto o : types.children())
      if (local_name(o) == "Override" && attr(o, "PartName") == name) return true;
    return false;
  };
  bool rels_changed = false, types_changed = sheet_types_changed;
  // Registers a part with the workbook: a new relationship, and a content type unless the file
  // already declares one. It stores no content; the caller puts that into the package.
  const auto add_part = [&](const std::string& part, const char* rel_type, const char* content) {
    const std::string rid = next_rid();
    auto r = rels.append_child((rels_prefix + "Relationship").c_str());
    r.append_attribute("Id") = rid.c_str();
    std::string type = kRelBase;
    type += rel_type;
    r.append_attribute("Type") = type.c_str();
    r.append_attribute("Target") = relative_target(book_part_, part).c_str();
    rels_changed = true;
    if (!has_override(part)) {
      auto o = types.append_child((element_prefix(types) + "Override").c_str());
      o.append_attribute("PartName") = ("/" + part).c_str();
      o.append_attribute("ContentType") = content;
      types_changed = true;
    }
    return rid;
  };
  if (styles_.changed() || !out.contains(styles_part_)) {
    if (!out.contains(styles_part_))
      add_part(styles_part_, "styles",
               "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
    out.put(styles_part_, styles_.write());
  }
  if (strings_.changed || strings_stub_ || !out.contains(strings_part_)) {
    if (!out.contains(strings_part_))
      add_part(strings_part_, "sharedStrings",
               "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
    strings_pieces(made, pieces[strings_part_]);
    strings_stub_ = true;
    out.put(strings_part_, {});
  }
  // Must come before the workbook part is written, which links each sheet element by rid. The rid
  // is kept, so a second save does not register the sheet again.
  for (auto& s : sheets_) {
    if (!s.added || !s.rid.empty()) continue;
    s.rid = add_part(s.part, "worksheet", kSheetType);
    book_changed_ = true;
  }
  // The calculation chain lists formula cells by place; after cells change
  // it may name cells that are gone, which spreadsheet programs treat as damage.
  if (any_sheet) {
    for (auto r = rels.first_child(); r;) {
      // The next sibling is fetched before the removal, after which `r` can no longer be used to
      // go on.
      auto next = r.next_sibling();
      if (ends_with(attr(r, "Type"), "/calcChain")) {
        out.remove(resolve_target(book_part_, attr(r, "Target")));
        rels.remove_child(r);
        rels_changed = true;
      }
      r = next;
    }
    // The content type entry goes as well, or it would name a part that is no longer in the
    // package.
    for (auto o = types.first_child(); o;) {
      auto next = o.next_sibling();
      if (ends_with(attr(o, "PartName"), "/calcChain.xml")) {
        o.parent().remove_child(o);
        types_changed = true;
      }
      o = next;
    }
  }
  if (book_changed_) {
    auto root = book_->document_element();
    if (!child(root, "sheets")) root.append_child((prefix_ + "sheets").c_str());
    auto sheets = child(root, "sheets");
    // Keep each loaded sheet's own element (state, ids) and rename in place.
    std::string rel_attr = "r:id";
    for (auto s : sheets.children())
      for (auto a : s.attributes())
        if (std::string_view(a.name()).size() > 3 &&
            std::string_view(a.name()).substr(std::string_view(a.name()).find(':') + 1) == "id")
          rel_attr = a.name();
    if (rel_attr == "r:id" && !root.attribute("xmlns:r")) root.append_attribute("xmlns:r") = kRelNs;
    // New sheets are numbered after the highest id in use: with ids 1 and 5, the next is 6.
    int max_id = 0;
    for (auto s : sheets.children()) max_id = std::max(max_id, s.attribute("sheetId").as_int());
    for (const auto& s : sheets_) {
      pugi::xml_node node;
      for (auto n : sheets.children())
        if (attr(n, "id") == s.rid) node = n;
      if (!node) {
        node = sheets.append_child((prefix_ + "sheet").c_str());
        node.append_attribute("name");
        node.append_attribute("sheetId") = ++max_id;
        node.append_attribute(rel_attr.c_str()) = s.rid.c_str();
      }
      node.attribute("name").set_value(s.title.c_str());
    }
    auto views = child(root, "bookViews");
    // The schema has bookViews ahead of sheets, so it is inserted there and not appended.
    if (!views) views = root.insert_child_before((prefix_ + "bookViews").c_str(), sheets);
    auto view = child(views, "workbookView");
    if (!view) view = views.append_child((prefix_ + "workbookView").c_str());
    if (!view.attribute("activeTab")) view.append_attribute("activeTab");
    view.attribute("activeTab") = active_;
    out.put(book_part_, write_xml(*book_));
  }
  if (rels_changed) out.put(rels_name(book_part_), write_xml(*book_rels_));
  // A new workbook has an empty package, so this part and the root relationships are written at
  // its first save even if no flag asks for them.
  if (types_changed || !out.contains("[Content_Types].xml"))
    out.put("[Content_Types].xml", write_xml(*types_));
  if (!out.contains("_rels/.rels")) out.put("_rels/.rels", write_xml(*rels_));
  for (const auto& e : out.entries()) {
    if (auto it = pieces.find(e.name); it != pieces.end())
      zip.add(e.name, it->second);
    else
      zip.add(e.name, *out.find(e.name));
  }
  zip.finish();
  // What was written is now what the book stands on, so a later save adds
  // no part twice.
  package_ = std::move(out);
  // Replacing package_ lets go of the part texts it held before, so a sheet not yet loaded must
  // not keep a pointer from before the save.
  for (auto& s : sheets_)
    if (s.ws && !s.ws->loaded_) s.ws->bytes_ = nullptr;
  strings_.changed = false;
  book_changed_ = false;
}

}  // namespace xlsx
