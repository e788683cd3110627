/*
 * Reads a zip package into named parts under size limits, writes zip packages, and holds the XML,
 * part-name and file-replacing helpers that go with them. Package::read inflates small entries at
 * once and leaves large ones deferred until find or stream asks for them. A package can be written
 * whole by Package::write, or piece by piece: deflate_piece makes joinable pieces, and ZipWriter
 * sends headers and pieces to a sink, with one add for each part and finish last.
 * write_file_replacing supplies such a sink, backed by a temporary file that is renamed over the
 * target at the end.
 */
#include "recorder/xlsx/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>

#include <zlib.h>
#include <pugixml.hpp>

#include "common/errors.h"
#include "recorder/target_file.h"

namespace xlsx {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void bad(const std::string& file, const std::string& what) {
  throw InvalidFileError(file + ": " + what);
}

// Discarding closes the archive without writing anything back, which suits one opened only for
// reading.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The caller owns the archive returned. The 0 passed to zip_source_buffer_create leaves the bytes
// with their owner, so they must stay alive and unchanged until the archive is closed.
zip_t* open_zip(std::string_view bytes, const std::string& file) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) bad(file, "cannot be read as a zip package");
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    // A failed open does not take over the source, so it is released here; after a successful open
    // it goes with the archive.
    zip_source_free(src);
    // The text belongs to `err`, so it is copied before zip_error_fini releases it.
    const std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    bad(file, "not a zip package (" + why + ")");
  }
  zip_error_fini(&err);
  return za;
}

// Inflates entry `index` a piece at a time. The declared size may lie: the
// limits are judged on what inflates; `before` is what earlier entries took.
void inflate_entry(zip_t* za, zip_uint64_t index, const std::string& name, std::uint64_t stored,
                   const std::string& file, const ReadLimits& limits, std::uint64_t before,
                   const std::function<void(std::string_view)>& take) {
  std::unique_ptr<zip_file_t, FileCloser> zf(zip_fopen_index(za, index, 0));
  if (!zf) bad(file, name + ": the part cannot be opened (" + zip_strerror(za) + ")");
  std::uint64_t size = 0;
  std::string buf(1 << 16, '\0');
  for (;;) {
    const zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) bad(file, name + ": the part is damaged (" + zip_file_strerror(zf.get()) + ")");
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    // The limits are checked before `take` gets the piece, so a taker never holds more than they
    // allow.
    if (size > limits.max_entry_size)
      bad(file, name + ": the part is larger than the limit of " +
                    std::to_string(limits.max_entry_size) + " bytes");
    // With a max_ratio of 100, a part stored in 1000 bytes may inflate to 100000. Parts up to
    // ratio_floor are exempt, since short repetitive XML can shrink a great deal. An unknown
    // stored size comes in as 0, so such a part fails once it passes the floor.
    if (size > limits.ratio_floor &&
        static_cast<double>(size) > limits.max_ratio * static_cast<double>(stored))
      bad(file, name + ": the part inflates more than " +
                    std::to_string(static_cast<int>(limits.max_ratio)) +
                    " times its stored size (a zip bomb?)");
    if (limits.max_total_size != ReadLimits::kUnlimited && before + size > limits.max_total_size)
      bad(file, "the parts together are larger than the limit of " +
                    std::to_string(limits.max_total_size) + " bytes");
    take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace

Package Package::read(std::string_view bytes, const std::string& file, const ReadLimits& limits) {
  if (bytes.size() > limits.max_file_size) bad(file, "the file is larger than the reading limit");
  if (bytes.empty()) bad(file, "the file is empty, not a zip package");
  std::unique_ptr<zip_t, ZipCloser> za(open_zip(bytes, file));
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
    // The `valid` bits tell which fields of the entry libzip filled in; each field used below is
    // checked against its bit first.
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME))
      bad(file, "zip entry " + std::to_string(i) + " cannot be read");
    const std::string name = st.name;
    if (name.empty() || name.back() == '/') continue;  // a folder entry
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      bad(file, name + ": encrypted parts cannot be read");
    // put would let the second entry silently replace the first, so a repeated name is refused
    // before it gets there.
    if (pkg.contains(name)) bad(file, name + ": the part is stored twice");
    const std::uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // A declared size over the limit saves the work of inflating; inflate_entry still counts the
    // real bytes.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.max_entry_size)
      bad(file, name + ": the part is larger than the limit of " +
                    std::to_string(limits.max_entry_size) + " bytes");
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.defer_above) {
      // Left in the file; inflated, and judged, when asked for.
      pkg.put(name, {});
      // This must follow the put, which clears any deferred mark for the name. The empty entry
      // keeps the part's place in the order and makes contains find it.
      pkg.deferred_.emplace(name, static_cast<std::uint64_t>(i));
      continue;
    }
    std::string data;
    inflate_entry(za.get(), static_cast<zip_uint64_t>(i), name, stored, file, limits, total,
                  [&](std::string_view piece) { data.append(piece); });
    // The total grows by what was really inflated, not by the declared size.
    total += data.size();
    pkg.put(name, std::move(data));
  }
  // inflate opens the archive again from these, so they are needed only while some part is
  // deferred.
  if (!pkg.deferred_.empty()) {
    pkg.source_ = bytes;
    pkg.file_ = file;
    pkg.limits_ = limits;
  }
  return pkg;
}

// Hands over a part in pieces, from memory or straight from the archive. A taker must join the
// pieces itself and gets no call at all for an empty part. Nothing is stored here; find does that.
void Package::inflate(std::size_t index, const std::function<void(std::string_view)>& take) const {
  const std::string& name = entries_[index].name;
  const auto at = deferred_.find(name);
  if (at == deferred_.end()) {
    const std::string& data = entries_[index].data;
    // Pieces of 1 MiB: a part of 2.5 MiB takes three calls, the last with 0.5 MiB.
    for (std::size_t from = 0; from < data.size(); from += 1 << 20)
      take(std::string_view(data).substr(from, 1 << 20));
    return;
  }
  std::unique_ptr<zip_t, ZipCloser> za(open_zip(source_, file_));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za.get(), at->second, 0, &st) != 0)
    bad(file_, name + ": the part cannot be read");
  const std::uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  // Nothing is counted as taken before, so the total limit is measured against this part alone.
  inflate_entry(za.get(), at->second, name, stored, file_, limits_, 0, take);
}

// Returns null for an unknown name. The first call for a deferred part inflates it and keeps the
// result, so this const method changes entries_ and deferred_, and calls from several threads need
// a lock outside. The pointer leads into entries_ and may no longer hold after a put or remove.
const std::string* Package::find(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end()) return nullptr;
  if (auto d = deferred_.find(name); d != deferred_.end()) {
    // Inflating into a local string first leaves the part deferred and its entry untouched if
    // inflate throws.
    std::string data;
    inflate(it->second, [&](std::string_view piece) { data.append(piece); });
    entries_[it->second].data = std::move(data);
    deferred_.erase(d);
  }
  return &entries_[it->second].data;
}

bool Package::deferred(std::string_view name) const { return deferred_.count(name) != 0; }

// Unlike find, this keeps nothing: a deferred part stays deferred and is inflated again on the
// next call. If the part proves damaged or too large, `take` may already have had some pieces when
// the exception comes.
bool Package::stream(std::string_view name,
                     const std::function<void(std::string_view)>& take) const {
  auto it = index_.find(name);
  if (it == index_.end()) return false;
  inflate(it->second, take);
  return true;
}

std::string Package::write() const {
  // libzip writes nothing for an archive without entries; this is its
  // end-of-directory record alone.
  if (entries_.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("cannot make a zip buffer");
  // Closing or discarding the archive drops its own reference to the source. This extra one keeps
  // the buffer alive so that the finished bytes can be read from it below.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(src);
    zip_error_fini(&err);
    throw std::runtime_error("cannot start a zip package");
  }
  zip_error_fini(&err);
  const auto fail = [&](const std::string& what) {
    // The message is copied first because its text belongs to the archive that the next line
    // destroys.
    const std::string why = zip_strerror(za);
    zip_discard(za);
    zip_source_free(src);
    throw std::runtime_error(what + " (" + why + ")");
  };
  for (const auto& e : entries_) {
    // libzip does not copy the data here but reads it in zip_close, so the entries must not change
    // before then.
    zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    if (!s) fail("cannot add " + e.name);
    const zip_int64_t idx = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_GUESS);
    // The archive takes over the source only when the add succeeds; on failure it is still ours to
    // free.
    if (idx < 0) {
      zip_source_free(s);
      fail("cannot add " + e.name);
    }
    // The fastest deflate level: a recorder saves the whole book at every
    // write, and sheet XML shrinks nearly as well at level 1 as at the default.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  // The deflating and writing happen here. A failed close leaves the archive open, so `fail` can
  // still discard it; after a successful one only `src` remains to be freed.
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

// A known name keeps its position and gets new data; a new one goes to the end. The deferred mark
// is cleared first, or a later find would inflate the old bytes over the new ones.
void Package::put(const std::string& name, std::string data) {
  deferred_.erase(name);
  if (auto it = index_.find(name); it != index_.end()) {
    entries_[it->second].data = std::move(data);
    return;
  }
  // The size before the push is the position the new entry will have.
  index_.emplace(name, entries_.size());
  entries_.push_back({name, std::move(data)});
}

void Package::remove(std::string_view name) {
  auto it = index_.find(name);
  if (it == index_.end()) return;
  if (auto d = deferred_.find(name); d != deferred_.end()) deferred_.erase(d);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Erasing moves the later entries down by one, so their stored positions are stale: after entry
  // 1 of 0 to 3 goes, entries 2 and 3 are at 1 and 2. The whole index is built anew.
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
}

// Makes one self-contained piece of a raw deflate stream (the negative window bits leave out the
// zlib header and trailer, as zip needs). Each piece starts with a fresh window and refers to no
// earlier one, so it can be kept and joined with others in a new order. The checksum and size are
// of the data before deflating.
Deflated deflate_piece(std::string_view data) {
  Deflated out;
  out.size = data.size();
  out.crc = static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  z_stream z{};
  // The fastest level: sheet XML shrinks nearly as well at level 1 as at
  // the default, and a recorder writes often.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start deflating");
  // The spare 16 bytes leave room for the empty block a sync flush adds, so that a single deflate
  // call can take all the input.
  out.bytes.resize(deflateBound(&z, data.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.bytes.data());
  z.avail_out = static_cast<uInt>(out.bytes.size());
  // A sync flush ends on a byte boundary with no final block, so that the
  // next piece can follow.
  const int rc = deflate(&z, Z_SYNC_FLUSH);
  const bool done = rc == Z_OK && z.avail_in == 0;
  out.bytes.resize(out.bytes.size() - z.avail_out);
  deflateEnd(&z);
  if (!done) throw std::runtime_error("cannot deflate a part");
  // The bound is usually well above what was used, and a piece held for later would keep the spare
  // memory.
  out.bytes.shrink_to_fit();
  return out;
}

// Reverses deflate_piece. The output is made at the recorded size at once, so a piece whose bytes
// and size do not belong together throws or fills the buffer exactly.
std::string inflate_piece(const Deflated& piece) {
  std::string out(piece.size, '\0');
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("cannot start inflating");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.bytes.data()));
  z.avail_in = static_cast<uInt>(piece.bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_SYNC_FLUSH);
  // A piece has no final block, so Z_STREAM_END is not to be expected; a full output buffer is
  // what shows that the data is complete. Z_BUF_ERROR only says that no further progress was
  // possible.
  const bool done = (rc == Z_OK || rc == Z_BUF_ERROR || rc == Z_STREAM_END) && z.avail_out == 0;
  inflateEnd(&z);
  if (!done) throw std::runtime_error("cannot inflate a piece of a part");
  return out;
}

namespace {

// Writes the lowest byte first whatever the machine's own order: 0x04034b50 in 4 bytes becomes 50
// 4b 03 04, which begins with "PK".
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The final empty block that closes a stream of joined pieces.
constexpr std::string_view kLastBlock("\x03\x00", 2);

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

ZipWriter::ZipWriter(Sink sink) : sink_(std::move(sink)) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // The zip time field has 5 bits for two-second steps, so 13:45:30 is stored as 13, 45 and 15.
  // Every part gets the time at which the writer was made.
  time_ = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  // Zip years count from 1980 and tm_year from 1900: 2024 is 124 - 80 = 44. An earlier clock is
  // held at 1980, as the field has no sign.
  date_ = static_cast<std::uint16_t>(((std::max(t.tm_year, 80) - 80) << 9) | ((t.tm_mon + 1) << 5) |
                                     t.tm_mday);
}

// All output must pass through here, since offset_ supplies the positions that the directory
// records.
void ZipWriter::put(std::string_view bytes) {
  sink_(bytes);
  offset_ += bytes.size();
}

void ZipWriter::header(const std::string& name, std::uint32_t crc, std::uint64_t stored,
                       std::uint64_t size) {
  // 0xffffffff itself is refused too: in these 32-bit fields it is the mark that the real value
  // stands in a zip64 record, and none is written.
  if (stored >= 0xffffffffu || size >= 0xffffffffu || offset_ >= 0xffffffffu)
    throw std::runtime_error(name + ": the part is too large for a workbook of at most 4 GiB");
  // The offset must be noted before the header is sent, because `put` moves it on.
  written_.push_back({name, crc, stored, size, offset_});
  std::string h;
  put_le(h, 0x04034b50, 4);
  put_le(h, 20, 2);
  put_le(h, ascii(name) ? 0 : 0x800, 2);  // names beyond ASCII are UTF-8
  put_le(h, 8, 2);                        // deflated
  put_le(h, time_, 2);
  put_le(h, date_, 2);
  put_le(h, crc, 4);
  put_le(h, stored, 4);
  put_le(h, size, 4);
  put_le(h, name.size(), 2);
  put_le(h, 0, 2);
  h += name;
  put(h);
}

void ZipWriter::add(const std::string& name, std::string_view data) {
  const Deflated d = deflate_piece(data);
  add(name, {&d});
}

// Joins pieces into one part without inflating them. Their order is the order of the data. An
// empty list gives a part of size 0 that consists of the closing block alone.
void ZipWriter::add(const std::string& name, const std::vector<const Deflated*>& pieces) {
  std::uint32_t crc = 0;
  // The closing block counts as stored bytes but not as data: pieces of 100 and 50 bytes make a
  // stored size of 152.
  std::uint64_t stored = kLastBlock.size(), size = 0;
  for (const Deflated* p : pieces) {
    // The checksum of the joined data follows from each piece's checksum and length, so the data
    // itself is not needed.
    crc = static_cast<std::uint32_t>(crc32_combine64(crc, p->crc, static_cast<z_off64_t>(p->size)));
    stored += p->bytes.size();
    size += p->size;
  }
  // The header carries the checksum and sizes and stands before the data, which is why they are
  // summed up first.
  header(name, crc, stored, size);
  for (const Deflated* p : pieces) put(p->bytes);
  put(kLastBlock);
}

// Call this once, after the last add: readers find the parts through the directory written here.
void ZipWriter::finish() {
  // The count has 16 bits, and 0xffff is the zip64 mark there.
  if (written_.size() >= 0xffff) throw std::runtime_error("a workbook holds too many parts");
  // Taken before the directory is sent, as its own start position goes into the end record.
  const std::uint64_t start = offset_;
  std::string dir;
  for (const auto& w : written_) {
    put_le(dir, 0x02014b50, 4);
    // The system in the upper byte makes readers take the upper half of the attributes below as a
    // Unix file mode.
    put_le(dir, (3 << 8) | 20, 2);  // made on Unix
    put_le(dir, 20, 2);
    put_le(dir, ascii(w.name) ? 0 : 0x800, 2);
    put_le(dir, 8, 2);
    put_le(dir, time_, 2);
    put_le(dir, date_, 2);
    put_le(dir, w.crc, 4);
    put_le(dir, w.stored, 4);
    put_le(dir, w.size, 4);
    put_le(dir, w.name.size(), 2);
    // Four empty fields: no extra data, no comment, first disk, no internal attributes.
    put_le(dir, 0, 2);
    put_le(dir, 0, 2);
    put_le(dir, 0, 2);
    put_le(dir, 0, 2);
    // A regular file that its owner may write and everyone may read.
    put_le(dir, 0100644u << 16, 4);
    put_le(dir, w.offset, 4);
    dir += w.name;
  }
  put(dir);
  if (start >= 0xffffffffu || dir.size() >= 0xffffffffu)
    throw std::runtime_error("a workbook of at most 4 GiB is written");
  std::string end;
  put_le(end, 0x06054b50, 4);
  put_le(end, 0, 2);
  put_le(end, 0, 2);
  // The entries on this disk and in the whole archive, the same for a single-disk file.
  put_le(end, written_.size(), 2);
  put_le(end, written_.size(), 2);
  put_le(end, dir.size(), 4);
  put_le(end, start, 4);
  put_le(end, 0, 2);
  put(end);
}

void parse_xml(pugi::xml_document& doc, std::string_view text, const std::string& file,
               const std::string& part) {
  // parse_ws_pcdata keeps text made only of spaces, which may be a cell's real content.
  // parse_doctype makes a document type show up as a node; without it the parser would skip it and
  // the check below would find nothing. The text is copied, so it need not outlive the document.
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
  // Raw output adds no indentation, which would otherwise become text. The library's own
  // declaration is turned off because the line above wrote one.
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
      // A parser turns a bare carriage return into a line feed, in text and attributes alike, so
      // it survives only as a reference.
      case '\r':
        out += "&#13;";
        break;
      // Line feeds and tabs stay as they are in text, but a parser would turn them into spaces in
      // an attribute value.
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

// Cuts off the prefix, since files are free to choose it: "x:sheet" and "sheet" both give "sheet".
// The namespace itself is not compared. The view points into the node's name and lasts no longer
// than that.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view n = node.name();
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Only direct children are searched, and text and comments are passed over. With no match the null
// node returned tests false and can still be queried, so calls may be chained.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (auto c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

// Prefixes are ignored, so "id" also finds "r:id", and the first match in the node's order wins. A
// missing attribute gives an empty view.
std::string_view attr(const pugi::xml_node& node, std::string_view name) {
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = a.name();
    const auto colon = n.find(':');
    if (colon != std::string_view::npos) {
      // A namespace declaration is no value: "xmlns:r" would otherwise answer a search for "r".
      if (n.substr(0, colon) == "xmlns") continue;
      n = n.substr(colon + 1);
    }
    if (n == name) return a.value();
  }
  return {};
}

// Turns a relationship target into a part name: from "xl/worksheets/sheet1.xml", "../media/a.png"
// gives "xl/media/a.png", while a leading slash starts at the package root. An empty result means
// that the target has no usable name.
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
      // A target that climbs above the package root names no part.
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      // A colon or backslash marks a web address or a system path, not a part.
      if (seg.find('\\') != std::string::npos || seg.find(':') != std::string::npos) return {};
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; an empty name gives "_rels/.rels", the
// relationships of the package itself.
std::string rels_name(std::string_view part) {
  const auto slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) +
         ".rels";
}

// The counterpart of resolve_target. From "xl/workbook.xml", "xl/worksheets/sheet1.xml" becomes
// "worksheets/sheet1.xml"; a target outside the source's folder is written from the root with a
// leading slash, so no ".." is needed.
std::string relative_target(std::string_view source, std::string_view target) {
  const auto slash = source.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : source.substr(0, slash + 1);
  if (!dir.empty() && target.substr(0, dir.size()) == dir)
    return std::string(target.substr(dir.size()));
  return "/" + std::string(target);
}

std::string placeholder() {
  // One generator for each thread needs no lock. Two 64-bit numbers in hex between the marks take
  // 36 characters and make a clash with other text practically impossible.
  thread_local std::mt19937_64 random{std::random_device{}()};
  char buf[48];
  std::snprintf(buf, sizeof buf, "@@%016llx%016llx@@", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return buf;
}

void write_file_replacing(const fs::path& path, std::string_view data) {
  write_file_replacing(path, [&](const ZipWriter::Sink& sink) { sink(data); });
}

// The data goes to a temporary file in the same folder, as a rename cannot cross file systems, and
// takes the target's name only when complete. A failure before that removes the temporary file and
// leaves the old book as it was.
void write_file_replacing(const fs::path& path,
                          const std::function<void(const ZipWriter::Sink&)>& produce) {
  // The rename would put the book in the place of a FIFO or a device. (A
  // link there is replaced itself, never followed; the writers refuse one
  // before they come here.)
  recorder::refuse_unusual(path, false);
  struct stat old {};
  const bool existed = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string tmpl;
  const int fd = recorder::make_temp_beside(path, tmpl);
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM)
      throw common::permission_denied("cannot write the workbook", path);
    if (e == ENOENT)
      throw common::file_not_found("the folder of the workbook does not exist", path);
    throw fs::filesystem_error("cannot write the workbook", path,
                               std::error_code(e, std::generic_category()));
  }
  // A book replaced keeps its mode: a private one stays private.
  if (existed) ::fchmod(fd, old.st_mode & 07777);
  // `fail` can run inside `produce`, through the sink, and its exception then passes the catch
  // block below. The flag stops a second close there, which could hit a descriptor number already
  // in use elsewhere.
  bool closed = false;
  const auto fail = [&](const char* what) {
    // errno is saved first, since close and unlink may change it.
    const int e = errno;
    closed = true;
    ::close(fd);
    ::unlink(tmpl.c_str());
    if (e == EACCES || e == EPERM) throw common::permission_denied(what, path);
    throw fs::filesystem_error(what, path, std::error_code(e, std::generic_category()));
  };
  const auto write_all = [&](std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
      // A write may take fewer bytes than offered, so the loop goes on from where it stopped.
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot write the workbook");
      }
      done += static_cast<std::size_t>(n);
    }
  };
  std::string buffer;
  try {
    produce([&](std::string_view piece) {
      // Small pieces, such as zip headers, are gathered up to 1 MiB to save system calls. The
      // buffer is emptied before a larger piece is written directly, which keeps the bytes in
      // order.
      if (buffer.size() + piece.size() > (1u << 20)) {
        write_all(buffer);
        buffer.clear();
        if (piece.size() > (1u << 20)) {
          write_all(piece);
          return;
        }
      }
      buffer.append(piece);
    });
  } catch (...) {
    if (!closed) {
      ::close(fd);
      ::unlink(tmpl.c_str());
    }
    throw;
  }
  write_all(buffer);
  // Without this a crash soon after the rename could leave the new name on a file whose data never
  // reached the disk.
  if (::fsync(fd) != 0) fail("cannot write the workbook");
  // A close can still report a failed write. `fail` is not used here, as it would close the
  // descriptor again.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmpl.c_str());
    throw fs::filesystem_error("cannot write the workbook", path,
                               std::error_code(e, std::generic_category()));
  }
  // The rename swaps the files in one step: another program opening the path gets the old book or
  // the new one, never a part of either.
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
