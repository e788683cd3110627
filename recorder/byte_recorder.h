// The recorder of raw byte chunks: each chunk goes to its absolute offset of
// one target file, or is appended at the file's end, in one pass per write. It
// is the download manager's file writer; any number of threads may add.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recorder/base.h"
#include "recorder/setter.h"

namespace recorder {

class ByteRecorder final : public OriginalRecorder {
 public:
  // One cached chunk: its bytes and its offset, none to append it.
  using Chunk = std::pair<std::string, std::optional<std::uint64_t>>;

  // A recorder of the file `path` (none when empty; set it with
  // `set().path`), writing every `cache_size` chunks (1000 when none).
  static std::unique_ptr<ByteRecorder> create(const std::filesystem::path& path = {},
                                              std::optional<std::int64_t> cache_size = {});
  ~ByteRecorder() override;

  OriginalSetter& set();

  // Caches `data` to be written at `seek` (none: appended at the end). Throws
  // std::invalid_argument "seek参数只能接受None或大于等于0的整数。" for a
  // negative offset, std::runtime_error before a path is set. The chunk is
  // moved into the cache, not copied.
  void add_data(std::string data, std::optional<std::int64_t> seek = std::nullopt);

  // The live cache; read it only while no other thread adds or writes.
  const std::vector<Chunk>& data() const { return data_; }

 private:
  explicit ByteRecorder(std::optional<std::int64_t> cache_size) : OriginalRecorder(cache_size) {}

  bool _cache_empty() const override { return data_.empty(); }
  void _cache_clear() override;
  void _cache_reset() override;
  std::string _cache_text() const override;
  void _record(const std::string& path) override;

  std::vector<Chunk> data_;  // guarded by cache_mutex_, the writer's while adders pause
  // Where each append of the cache landed, by cache index, kept while the
  // cache stays so that a batch written again after an error does not append
  // its chunks twice. Touched by the writer only, and cleared with the cache.
  std::vector<std::optional<std::uint64_t>> landed_;

  std::once_flag setter_once_;
  std::unique_ptr<OriginalSetter> setter_;
};

}  // namespace recorder
