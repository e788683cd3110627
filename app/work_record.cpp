#include "app/work_record.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "app/part_file.h"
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

// The file's text; none when it cannot be read whole.
std::optional<std::string> read_record(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxRecordBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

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

WorkRecord WorkRecord::load(const fs::path& folder) {
  WorkRecord record(folder);
  const fs::path path = folder / kWorkRecordFile;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return record;
  record.existed_ = true;

  Json entries;
  if (const auto text = read_record(path)) {
    try {
      entries = common::parse_lenient(*text);
    } catch (const Json::exception&) {
    }
  }
  if (!entries.is_object()) {
    // Kept for whoever wants to look; a new record replaces it.
    fs::path aside = path;
    aside += ".corrupt";
    fs::rename(path, aside, ec);
    return record;
  }
  record.entries_ = std::move(entries);
  for (const auto& [key, value] : record.entries_.items()) {
    if (!value.is_object()) continue;
    const auto name = value.find("name");
    const auto kind = value.find("kind");
    if (name == value.end() || !name->is_string() || kind == value.end()) continue;
    const auto kind_value = kind_of(*kind);
    if (!kind_value || !is_work_name(name->get_ref<const std::string&>())) continue;
    record.note(key, {name->get<std::string>(), *kind_value});
  }
  return record;
}

std::optional<RecordedWork> WorkRecord::find(const std::string& key) const {
  const auto it = works_.find(key);
  if (it == works_.end()) return std::nullopt;
  return it->second;
}

void WorkRecord::note(const std::string& key, const RecordedWork& work) {
  if (const auto it = works_.find(key); it != works_.end()) {
    names_.erase(names_.find(it->second.name));
    it->second = work;
  } else {
    works_.emplace(key, work);
  }
  names_.insert(work.name);
}

void WorkRecord::put(const std::string& key, const RecordedWork& work) {
  if (find(key) == work) return;
  note(key, work);
  entries_[key] = Json{{"name", work.name}, {"kind", kind_text(work.kind)}};
  PartFile file(folder_ / kWorkRecordFile);
  file.write(entries_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  file.finish();
}

}  // namespace reelharbor
