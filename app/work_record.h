// The record a target folder keeps of the works the program saved in it:
// which work each name holds. Names follow the works a task keeps, so the
// same name can stand for another work in a later task; the record lets a
// later task find each work under the name it was saved under.
//
// The file ".reelharbor-works.json" holds one JSON object from a work's
// `aweme_id` (as text) to {"name": <name without extension>, "kind": "video"
// or "images"}, with "begun": true while the work's files are not all there
// yet. A work is written into it as begun before anything of it takes its
// name, so whatever ends a task, a name the program gave holds a work the
// record knows (app/work_download.h says how a folder whose record was
// unreadable is kept so). An entry without "begun" is complete; records of the versions
// before there was a begun state hold only such entries. Where the file
// system keeps them, each name also carries its work's id itself
// (app/work_mark.h), and a folder whose record is lost or unreadable is read
// back from those marks.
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
// Where an unreadable record is set aside.
inline constexpr std::string_view kSetAsideRecordFile = ".reelharbor-works.json.corrupt";

enum class WorkKind { video, images };

struct RecordedWork {
  std::string name;
  WorkKind kind = WorkKind::video;
  bool complete = true;  // false: begun, its files may be missing or partial
  bool operator==(const RecordedWork&) const = default;
};

// The identity a work is recorded under: its `aweme_id` as text (a number in
// decimal); none for a record without one.
std::optional<std::string> work_key(const Json& work);

// Whether `name` is one the program gives works: digits, "_", "(" and ")"
// only, so that a name read back from the file can only ever point into the
// target folder.
bool is_work_name(std::string_view name);

// The members of a damaged record text that are still whole: every
// `"key": {...}` whose key and object parse, wherever it stands. Later members
// of the same key replace earlier ones, as when the text is whole.
Json salvage_record_entries(std::string_view text);

class WorkRecord {
 public:
  // What the folder held when the task began.
  enum class Source {
    none,        // no record: a fresh folder, or one written before there was a record
    file,        // a record that reads as one
    unreadable,  // a damaged record, now set aside (see `load`)
  };

  // The record of `folder`. A file that does not read as a record (not a
  // regular file, not JSON, not an object, a link, or an object without a
  // single valid entry in a folder that holds names of works) is set aside as
  // kSetAsideRecordFile, replacing an older file of that name; the entries
  // of it that are still whole are kept. A set-aside record without a record
  // beside it (a task that set one aside ended before it wrote a new record)
  // is read the same way, so that the folder stays unreadable until a task
  // writes a new record. Entries that are not a valid name and kind are kept
  // in the file and otherwise ignored. Without a readable record, the names
  // of the folder that carry a work's mark are taken in as that work's,
  // replacing what the damaged record said of them.
  static WorkRecord load(const std::filesystem::path& folder);

  Source source() const { return source_; }
  // For an unreadable record: why it could not be set aside; empty when it
  // was (now or by an earlier task).
  const std::string& set_aside_error() const { return set_aside_error_; }

  std::optional<RecordedWork> find(const std::string& key) const;
  // Whether a recorded work holds `name`, or the name carries a work's mark.
  bool holds(const std::string& name) const {
    return names_.contains(name) || marked_.contains(name);
  }
  // Whether entries were read back from the folder's marks, so that the file
  // does not hold them yet.
  bool rebuilt() const { return rebuilt_; }
  const std::map<std::string, RecordedWork>& works() const { return works_; }

  // Notes that work `key` is held by `work` in memory only.
  void note(const std::string& key, const RecordedWork& work);
  // Notes that work `key` holds no name any more, in memory only.
  void drop(const std::string& key);
  // `note` and then `write`, unless the record holds the entry already.
  void put(const std::string& key, const RecordedWork& work);
  // Rewrites the file with every entry through a temporary one, renamed into
  // place, so the file never holds less than a whole record. Throws FileError
  // when the file cannot be written; the record in memory then keeps its
  // entries. A record of a folder that had none, left without any entry (its
  // task's works all left nothing), is removed instead.
  void write();

 private:
  explicit WorkRecord(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // `load` without the marks.
  static WorkRecord read(const std::filesystem::path& folder);
  void take_entries(Json entries);
  void take_marks();
  void remember(const std::string& key, const RecordedWork& work);

  std::filesystem::path folder_;
  Source source_ = Source::none;
  std::string set_aside_error_;
  Json entries_ = Json::object();  // the file's object, unknown entries included
  std::map<std::string, RecordedWork> works_;
  std::multiset<std::string> names_;
  std::set<std::string> marked_;  // names that carry a work's mark
  bool rebuilt_ = false;
};

// The name of a work that the entry `file` of a target folder holds ("<name>"
// of a folder, "<name>.mp4" of anything else); none for other entries.
std::optional<std::string> work_name_of(const std::string& file, bool folder);

}  // namespace reelharbor
