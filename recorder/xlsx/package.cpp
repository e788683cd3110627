#include "recorder/xlsx/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

#include "common/errors.h"

namespace xlsx {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void bad(const std::string& file, const std::string& what) {
  throw InvalidFileError(file + ": " + what);
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

Package Package::read(std::string_view bytes, const std::string& file, const ReadLimits& limits) {
  if (bytes.size() > limits.max_file_size) bad(file, "the file is larger than the reading limit");
  if (bytes.empty()) bad(file, "the file is empty, not a zip package");
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) bad(file, "cannot be read as a zip package");
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!za) {
    zip_source_free(src);
    const std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    bad(file, "not a zip package (" + why + ")");
  }
  zip_error_fini(&err);
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) bad(file, "the zip directory cannot be read");
  if (static_cast<std::uint64_t>(count) > limits.max_entries)
    bad(file, "the package holds " + std::to_string(count) + " entries, more than the limit of " +
                  std::to_string(limits.max_entries));
  Package pkg;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME))
      bad(file, "zip entry " + std::to_string(i) + " cannot be read");
    const std::string name = st.name;
    if (name.empty() || name.back() == '/') continue;  // a folder entry
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      bad(file, name + ": encrypted parts cannot be read");
    if (pkg.contains(name)) bad(file, name + ": the part is stored twice");
    const std::uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.max_entry_size)
      bad(file, name + ": the part is larger than the limit of " +
                    std::to_string(limits.max_entry_size) + " bytes");
    std::unique_ptr<zip_file_t, FileCloser> zf(
        zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0));
    if (!zf) bad(file, name + ": the part cannot be opened (" + zip_strerror(za.get()) + ")");
    std::string data;
    // The declared size may lie: the limits are judged on what inflates.
    char buf[1 << 16];
    for (;;) {
      const zip_int64_t n = zip_fread(zf.get(), buf, sizeof buf);
      if (n < 0) bad(file, name + ": the part is damaged (" + zip_file_strerror(zf.get()) + ")");
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > limits.max_entry_size)
        bad(file, name + ": the part is larger than the limit of " +
                      std::to_string(limits.max_entry_size) + " bytes");
      if (data.size() > limits.ratio_floor &&
          static_cast<double>(data.size()) > limits.max_ratio * static_cast<double>(stored))
        bad(file, name + ": the part inflates more than " +
                      std::to_string(static_cast<int>(limits.max_ratio)) +
                      " times its stored size (a zip bomb?)");
      if (total + data.size() > limits.max_total_size)
        bad(file, "the parts together are larger than the limit of " +
                      std::to_string(limits.max_total_size) + " bytes");
    }
    total += data.size();
    pkg.put(name, std::move(data));
  }
  return pkg;
}

std::string Package::write() const {
  // libzip writes nothing for an archive without entries; this is its
  // end-of-directory record alone.
  if (entries_.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("cannot make a zip buffer");
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(src);
    zip_error_fini(&err);
    throw std::runtime_error("cannot start a zip package");
  }
  zip_error_fini(&err);
  const auto fail = [&](const std::string& what) {
    const std::string why = zip_strerror(za);
    zip_discard(za);
    zip_source_free(src);
    throw std::runtime_error(what + " (" + why + ")");
  };
  for (const auto& e : entries_) {
    zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    if (!s) fail("cannot add " + e.name);
    const zip_int64_t idx = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_GUESS);
    if (idx < 0) {
      zip_source_free(s);
      fail("cannot add " + e.name);
    }
    // The fastest deflate level: a recorder saves the whole book at every
    // write, and sheet XML shrinks nearly as well at level 1 as at the default.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(za) != 0) fail("cannot finish the zip package");
  std::string out;
  if (zip_source_open(src) != 0) {
    zip_source_free(src);
    throw std::runtime_error("cannot read the zip buffer");
  }
  char buf[1 << 16];
  for (zip_int64_t n; (n = zip_source_read(src, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

bool Package::contains(std::string_view name) const { return index_.find(name) != index_.end(); }

const std::string* Package::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].data;
}

void Package::put(const std::string& name, std::string data) {
  if (auto it = index_.find(name); it != index_.end()) {
    entries_[it->second].data = std::move(data);
    return;
  }
  index_.emplace(name, entries_.size());
  entries_.push_back({name, std::move(data)});
}

void Package::remove(std::string_view name) {
  auto it = index_.find(name);
  if (it == index_.end()) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
}

void parse_xml(pugi::xml_document& doc, std::string_view text, const std::string& file,
               const std::string& part) {
  const auto result = doc.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype,
      pugi::encoding_auto);
  if (!result)
    bad(file, part + ": malformed XML at offset " + std::to_string(result.offset) + " (" +
                  result.description() + ")");
  // Entity declarations are how XML bombs and external fetches start; no part
  // of a workbook needs one.
  for (const auto& n : doc.children())
    if (n.type() == pugi::node_doctype)
      bad(file, part + ": a document type declaration is not allowed");
  if (!doc.document_element()) bad(file, part + ": the part holds no XML element");
}

std::string write_xml(const pugi::xml_document& doc) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

void xml_escape_into(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attribute)
          out += "&quot;";
        else
          out += c;
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        if (attribute)
          out += "&#10;";
        else
          out += c;
        break;
      case '\t':
        if (attribute)
          out += "&#9;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
}

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view n = node.name();
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (auto c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

std::string_view attr(const pugi::xml_node& node, std::string_view name) {
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = a.name();
    const auto colon = n.find(':');
    if (colon != std::string_view::npos) {
      if (n.substr(0, colon) == "xmlns") continue;
      n = n.substr(colon + 1);
    }
    if (n == name) return a.value();
  }
  return {};
}

std::string resolve_target(std::string_view source, std::string_view target) {
  std::string path;
  if (!target.empty() && target.front() == '/') {
    path = std::string(target.substr(1));
  } else {
    const auto slash = source.rfind('/');
    path = (slash == std::string_view::npos ? std::string()
                                            : std::string(source.substr(0, slash + 1))) +
           std::string(target);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(start, end - start);
    if (seg == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      if (seg.find('\\') != std::string::npos || seg.find(':') != std::string::npos) return {};
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string rels_name(std::string_view part) {
  const auto slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) +
         ".rels";
}

std::string relative_target(std::string_view source, std::string_view target) {
  const auto slash = source.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : source.substr(0, slash + 1);
  if (!dir.empty() && target.substr(0, dir.size()) == dir)
    return std::string(target.substr(dir.size()));
  return "/" + std::string(target);
}

std::string placeholder() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char buf[48];
  std::snprintf(buf, sizeof buf, "@@%016llx%016llx@@", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return buf;
}

void write_file_replacing(const fs::path& path, std::string_view data) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string tmpl = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the name exclusively, so a link planted under it is never
  // followed.
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM)
      throw common::permission_denied("cannot write the workbook", path);
    if (e == ENOENT)
      throw common::file_not_found("the folder of the workbook does not exist", path);
    throw fs::filesystem_error("cannot write the workbook", path,
                               std::error_code(e, std::generic_category()));
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  const auto fail = [&](const char* what) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    if (e == EACCES || e == EPERM) throw common::permission_denied(what, path);
    throw fs::filesystem_error(what, path, std::error_code(e, std::generic_category()));
  };
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write the workbook");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot write the workbook");
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    throw fs::filesystem_error("cannot write the workbook", path,
                               std::error_code(e, std::generic_category()));
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    if (e == EACCES || e == EPERM)
      throw common::permission_denied("cannot replace the workbook", path);
    throw fs::filesystem_error("cannot replace the workbook", path,
                               std::error_code(e, std::generic_category()));
  }
}

}  // namespace xlsx
