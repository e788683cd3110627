// The record a target folder keeps of the works the program saved in it:
// which work each name holds. Names follow the works a task keeps, so the
// same name can stand for another work in a later task; the record lets a
// later task find each work under the name it was saved under.
//
// The file ".reelharbor-works.json" holds one JSON object from a work's
// `aweme_id` (as text) to {"name": <name without extension>, "kind": "video"
// or "images"}. It only ever names works whose files were complete.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"

namespace reelharbor {

inline constexpr std::string_view kWorkRecordFile = ".reelharbor-works.json";

enum class WorkKind { video, images };

struct RecordedWork {
  std::string name;
  WorkKind kind = WorkKind::video;
  bool operator==(const RecordedWork&) const = default;
};

// The identity a work is recorded under: its `aweme_id` as text (a number in
// decimal); none for a record without one.
std::optional<std::string> work_key(const Json& work);

// Whether `name` is one the program gives works: digits, "_", "(" and ")"
// only, so that a name read back from the file can only ever point into the
// target folder.
bool is_work_name(std::string_view name);

class WorkRecord {
 public:
  // The record of `folder`. Without the file, `existed` is false. A file that
  // is not a record (unreadable, not JSON, not an object) is set aside as
  // "<file>.corrupt" and the record starts empty but counts as existing: the
  // names in the folder then hold unknown works. Entries that are not a valid
  // name and kind are kept in the file and otherwise ignored.
  static WorkRecord load(const std::filesystem::path& folder);

  // Whether the folder had a record when the task began.
  bool existed() const { return existed_; }
  std::optional<RecordedWork> find(const std::string& key) const;
  // Whether a recorded work holds `name`.
  bool holds(const std::string& name) const { return names_.contains(name); }

  // Notes that work `key` is complete under `work` and rewrites the file
  // through a temporary one, renamed into place. Throws FileError when the
  // file cannot be written; the record in memory then keeps the entry.
  void put(const std::string& key, const RecordedWork& work);

 private:
  explicit WorkRecord(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void note(const std::string& key, const RecordedWork& work);

  std::filesystem::path folder_;
  bool existed_ = false;
  Json entries_ = Json::object();  // the file's object, unknown entries included
  std::map<std::string, RecordedWork> works_;
  std::multiset<std::string> names_;
};

}  // namespace reelharbor
