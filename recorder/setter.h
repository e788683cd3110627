// The settings objects of the recorders, reached through a recorder's `set()`.
// A setter holds only its recorder, which owns it; every operation writes
// fields of the recorder and returns the setter of the recorder's own kind, so
// that calls chain: `rec->set().cache_size(100).show_msg(false)`.
//
// The tree keeps the derived type through CRTP: `OriginalSetterBase` (cache
// size, path, messages, backups) < `BaseSetterBase` (table, before, after,
// encoding); the concrete setters are `OriginalSetter` (byte recorders),
// `BaseSetter` and `DBSetter`.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "common/errors.h"
#include "common/value.h"
#include "recorder/base.h"

namespace recorder {

class DBRecorder;

// The three independent settings of `auto_backup`; each one left out stays.
struct AutoBackup {
  std::optional<std::int64_t> interval;       // writes between backups; 0 switches them off
  std::optional<std::filesystem::path> path;  // the backup folder
  std::optional<bool> new_name;               // time-stamped names, else the target's name
};

template <class Self, class Recorder>
class OriginalSetterBase {
 public:
  explicit OriginalSetterBase(Recorder& recorder) : _recorder(recorder) {}
  OriginalSetterBase(const OriginalSetterBase&) = delete;
  OriginalSetterBase& operator=(const OriginalSetterBase&) = delete;

  // A whole number of 0 or more (true counts as 1, false as 0); throws
  // common::TypeError "cache_size值只能是int，且必须>=0" otherwise. Does not
  // write, even when the cache holds that many items already.
  // A fractional size does not compile.
  template <std::integral I>
  Self& cache_size(I size) {
    if constexpr (std::is_signed_v<I>)
      if (size < 0) throw common::TypeError("cache_size值只能是int，且必须>=0");
    const auto value = static_cast<std::uint64_t>(size) >
                               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                           ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(size);
    std::lock_guard lock(_recorder.cache_mutex_);
    _recorder.cache_ = value;
    return self();
  }

  // Writes the cache to the old target when a path is set, then takes `path`
  // (its last name made valid, its folder part unchanged) with a new empty
  // cache; the target is created by the next write. What was cached without
  // a path is dropped. An error of that write leaves the path unchanged.
  Self& path(const std::filesystem::path& path) {
    if (const auto old = _recorder.path(); old && !old->empty()) _recorder.record();
    _recorder._switch_path(path);
    return self();
  }

  Self& show_msg(bool on_off) {
    _recorder.show_msg_ = on_off;
    return self();
  }

  Self& auto_backup(const AutoBackup& backup = {}) {
    if (backup.path) {
      std::lock_guard lock(_recorder.cache_mutex_);
      _recorder.backup_path_ = *backup.path;
    }
    if (backup.new_name) _recorder.backup_new_name_ = *backup.new_name;
    if (backup.interval) _recorder.backup_interval_ = *backup.interval;
    return self();
  }

 protected:
  Self& self() { return static_cast<Self&>(*this); }
  Recorder& _recorder;  // owns this setter
};

template <class Self, class Recorder>
class BaseSetterBase : public OriginalSetterBase<Self, Recorder> {
 public:
  using OriginalSetterBase<Self, Recorder>::OriginalSetterBase;

  // The default table, taken as it is.
  Self& table(common::Value name) {
    std::lock_guard lock(this->_recorder.cache_mutex_);
    this->_recorder.table_ = std::move(name);
    return this->self();
  }
  // The values placed in front of every row: none, a list or a mapping as
  // they are, a tuple as a list of its items, any other value as a one-item
  // list (a text is one value).
  Self& before(common::Value before) {
    common::Value v = extra_values(std::move(before));
    std::lock_guard lock(this->_recorder.cache_mutex_);
    this->_recorder.before_ = std::move(v);
    return this->self();
  }
  // The values placed after every row, as `before`.
  Self& after(common::Value after) {
    common::Value v = extra_values(std::move(after));
    std::lock_guard lock(this->_recorder.cache_mutex_);
    this->_recorder.after_ = std::move(v);
    return this->self();
  }
  Self& encoding(std::string encoding) {
    std::lock_guard lock(this->_recorder.cache_mutex_);
    this->_recorder.encoding_ = std::move(encoding);
    return this->self();
  }

 private:
  static common::Value extra_values(common::Value v) {
    if (v.is_none() || v.is_list() || v.is_dict()) return v;
    if (v.is_tuple()) return common::Value::list(v.items());
    return common::Value::list({std::move(v)});
  }
};

// The settings of a recorder standing directly on OriginalRecorder.
class OriginalSetter final : public OriginalSetterBase<OriginalSetter, OriginalRecorder> {
 public:
  using OriginalSetterBase::OriginalSetterBase;
};

// The settings of a row recorder without settings of its own.
class BaseSetter final : public BaseSetterBase<BaseSetter, BaseRecorder> {
 public:
  using BaseSetterBase::BaseSetterBase;
};

// The settings of the database recorder.
class DBSetter final : public BaseSetterBase<DBSetter, DBRecorder> {
 public:
  using BaseSetterBase::BaseSetterBase;

  // Writes the cached rows to the old database, then, under the recorder's
  // lock: takes `path` (last name made valid), opens it (creating its folders
  // and the file), takes `table` as the default table when it is not empty,
  // else the first table of the file (none without tables), empties the
  // cache and closes the connection. Database and folder errors pass.
  DBSetter& path(const std::filesystem::path& path, const std::string& table = {});
};

}  // namespace recorder
