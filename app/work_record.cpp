#include "app/work_record.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "app/part_file.h"
#include "app/work_mark.h"
#include "common/json_text.h"

namespace reelharbor {

namespace fs = std::filesystem;

namespace {

// Far beyond any folder's record; a larger file is no record of ours.
constexpr std::uintmax_t kMaxRecordBytes = 64u << 20;

const char* kind_text(WorkKind kind) { return kind == WorkKind::video ? "video" : "images"; }

std::optional<WorkKind> kind_of(const Json& text) {
  if (text == "video") return WorkKind::video;
  if (text == "images") return WorkKind::images;
  return std::nullopt;
}

// The text of the regular file at `path` (never read through a link); none
// when it cannot be read whole.
std::optional<std::string> read_record(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxRecordBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

constexpr auto npos = std::string_view::npos;

// One past the JSON string that opens at `text[from]`; npos when it does not
// close on its line (a JSON string holds no control character).
std::size_t string_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\')
      ++i;
    else if (c == '"')
      return i + 1;
    else if (c < 0x20)
      return npos;
  }
  return npos;
}

// One past the object or array that opens at `text[from]`, by its brackets
// and strings alone; npos when it does not close. `budget` is what is left of
// the characters the search may look at.
std::size_t brackets_end(std::string_view text, std::size_t from, std::size_t& budget) {
  std::size_t depth = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (budget == 0) return npos;
    --budget;
    switch (text[i]) {
      case '"': {
        const std::size_t end = string_end(text, i);
        if (end == npos) return npos;
        budget -= std::min(budget, end - i);
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return i + 1;
        break;
      default:
        break;
    }
  }
  return npos;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
    ++at;
  return at;
}

}  // namespace

Json salvage_record_entries(std::string_view text) {
  Json found = Json::object();
  // A damaged text can make every quote look like the start of a member that
  // runs to its end; a few passes over it are as much as the search may take.
  std::size_t budget = 4 * text.size() + 4096;
  for (std::size_t at = text.find('"'); at != npos && budget > 0;) {
    std::size_t next = at + 1;
    const std::size_t key_end = string_end(text, at);
    const std::size_t colon = key_end == npos ? npos : skip_blanks(text, key_end);
    if (colon < text.size() && text[colon] == ':') {
      const std::size_t value = skip_blanks(text, colon + 1);
      if (value < text.size() && text[value] == '{') {
        const std::size_t end = brackets_end(text, value, budget);
        if (end != npos) {
          try {
            Json key = Json::parse(text.substr(at, key_end - at));
            Json entry = common::parse_lenient(text.substr(value, end - value));
            found[key.get<std::string>()] = std::move(entry);
            next = end;  // its own members are not the record's
          } catch (const Json::exception&) {
          }
        }
      }
    }
    at = text.find('"', next);
  }
  return found;
}

std::optional<std::string> work_key(const Json& work) {
  if (!work.is_object()) return std::nullopt;
  const auto id = work.find("aweme_id");
  if (id == work.end()) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number_integer()) return id->dump();
  return std::nullopt;
}

bool is_work_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name)
    if (!((c >= '0' && c <= '9') || c == '_' || c == '(' || c == ')')) return false;
  return true;
}

std::optional<std::string> work_name_of(const std::string& file, bool folder) {
  if (folder) {
    if (is_work_name(file)) return file;
  } else if (file.ends_with(".mp4")) {
    std::string name = file.substr(0, file.size() - 4);
    if (is_work_name(name)) return name;
  }
  return std::nullopt;
}

namespace {

// Whether `folder` holds a name the program gives works.
bool holds_work_names(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const bool is_folder = fs::is_directory(it->symlink_status(ec));
    if (work_name_of(it->path().filename().string(), is_folder)) return true;
  }
  return false;
}

}  // namespace

WorkRecord WorkRecord::load(const fs::path& folder) {
  WorkRecord record = read(folder);
  if (record.source_ != Source::file) record.take_marks();
  return record;
}

WorkRecord WorkRecord::read(const fs::path& folder) {
  WorkRecord record(folder);
  const fs::path path = folder / kWorkRecordFile;
  const fs::path aside = folder / kSetAsideRecordFile;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (fs::exists(fs::symlink_status(aside, ec))) {
      record.source_ = Source::unreadable;
      if (const auto text = read_record(aside)) record.take_entries(salvage_record_entries(*text));
    }
    return record;
  }

  const auto text = read_record(path);
  if (text) {
    try {
      Json entries = common::parse_lenient(*text);
      if (entries.is_object()) {
        record.take_entries(std::move(entries));
        // `{}`, or a record of another shape: it cannot stand for the names
        // there.
        if (!record.works_.empty() || !holds_work_names(folder)) {
          record.source_ = Source::file;
          return record;
        }
        record = WorkRecord(folder);
      }
    } catch (const Json::exception&) {
    }
  }
  record.source_ = Source::unreadable;
  if (text) record.take_entries(salvage_record_entries(*text));
  // Kept for whoever wants to look; the new record is written beside it. It
  // replaces a file set aside before (a task since then wrote a record from
  // it), never a folder of that name, which stays as it is.
  fs::rename(path, aside, ec);
  if (ec) record.set_aside_error_ = ec.message();
  return record;
}

void WorkRecord::take_entries(Json entries) {
  entries_ = std::move(entries);
  for (const auto& [key, value] : entries_.items()) {
    if (!value.is_object()) continue;
    const auto name = value.find("name");
    const auto kind = value.find("kind");
    if (name == value.end() || !name->is_string() || kind == value.end()) continue;
    const auto kind_value = kind_of(*kind);
    if (!kind_value || !is_work_name(name->get_ref<const std::string&>())) continue;
    const auto begun = value.find("begun");
    const bool complete = begun == value.end() || *begun != true;
    remember(key, {name->get<std::string>(), *kind_value, complete});
  }
}

void WorkRecord::take_marks() {
  std::map<std::string, std::string> mark_of;  // marked name -> its work
  std::map<std::string, std::vector<std::pair<std::string, WorkKind>>> names_of;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    const bool is_folder = fs::is_directory(status);
    if (!is_folder && !fs::is_regular_file(status)) continue;
    const auto name = work_name_of(it->path().filename().string(), is_folder);
    if (!name) continue;
    const auto key = work_mark(it->path());
    if (!key) continue;
    marked_.insert(*name);
    mark_of[*name] = *key;
    names_of[*key].push_back({*name, is_folder ? WorkKind::images : WorkKind::video});
  }
  // An entry of the damaged record that names another work's marked name is
  // wrong.
  std::vector<std::string> wrong;
  for (const auto& [key, work] : works_)
    if (const auto it = mark_of.find(work.name); it != mark_of.end() && it->second != key)
      wrong.push_back(key);
  for (const auto& key : wrong) drop(key);
  for (auto& [key, names] : names_of) {
    // A work marked under two names (a copy that kept its marks) keeps the
    // one its entry gives, else the first; the other is only held.
    std::sort(names.begin(), names.end());
    auto chosen = names.front();
    const auto recorded = find(key);
    for (const auto& candidate : names)
      if (recorded && recorded->name == candidate.first && recorded->kind == candidate.second)
        chosen = candidate;
    if (recorded && recorded->name == chosen.first && recorded->kind == chosen.second) continue;
    // A video takes its name only once whole; a folder's pictures may not all
    // be there yet.
    note(key, {chosen.first, chosen.second, chosen.second == WorkKind::video});
    rebuilt_ = true;
  }
}

std::optional<RecordedWork> WorkRecord::find(const std::string& key) const {
  const auto it = works_.find(key);
  if (it == works_.end()) return std::nullopt;
  return it->second;
}

void WorkRecord::remember(const std::string& key, const RecordedWork& work) {
  if (const auto it = works_.find(key); it != works_.end()) {
    names_.erase(names_.find(it->second.name));
    it->second = work;
  } else {
    works_.emplace(key, work);
  }
  names_.insert(work.name);
}

void WorkRecord::note(const std::string& key, const RecordedWork& work) {
  remember(key, work);
  Json entry = {{"name", work.name}, {"kind", kind_text(work.kind)}};
  if (!work.complete) entry["begun"] = true;
  entries_[key] = std::move(entry);
}

void WorkRecord::drop(const std::string& key) {
  const auto it = works_.find(key);
  if (it == works_.end()) return;
  names_.erase(names_.find(it->second.name));
  works_.erase(it);
  entries_.erase(key);
}

void WorkRecord::put(const std::string& key, const RecordedWork& work) {
  if (find(key) == work) return;
  note(key, work);
  write();
}

void WorkRecord::write() {
  // A record that lists nothing would read as damaged once the folder holds
  // names of works (see `load`); a folder that had no record is left without
  // one, as it was, rather than set aside by the next task.
  if (entries_.empty() && source_ == Source::none) {
    const fs::path path = folder_ / kWorkRecordFile;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      const int code = errno;
      throw FileError(std::strerror(code) + std::string(": '") + path.string() + "'", code);
    }
    return;
  }
  PartFile file(folder_ / kWorkRecordFile);
  file.write(entries_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  file.finish();
}

}  // namespace reelharbor
