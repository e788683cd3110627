#include "common/file_names.h"

namespace common {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of the character that `lead` starts; 0 for a byte that starts none.
std::size_t sequence_length(char lead) {
  const auto c = static_cast<unsigned char>(lead);
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // A character has at most three bytes after its first: a lead further back
  // ends before the cut, and continuation bytes without a lead are strays.
  std::size_t lead = max_bytes;
  while (lead > 0 && max_bytes - lead < 3 && is_continuation(s[lead])) --lead;
  if (lead < max_bytes) {
    const std::size_t n = sequence_length(s[lead]);
    std::size_t end = lead + 1;
    while (end < s.size() && end < lead + n && is_continuation(s[end])) ++end;
    // A whole character that the cut would split goes; a broken one ends
    // where its valid bytes end, so its strays may be cut after.
    if (n > 0 && end == lead + n && end > max_bytes) return s.substr(0, lead);
  }
  return s.substr(0, max_bytes);
}

std::string name_beside(std::string_view prefix, std::string_view name, std::string_view suffix) {
  const std::size_t room = prefix.size() + suffix.size() < kMaxNameBytes
                               ? kMaxNameBytes - prefix.size() - suffix.size()
                               : 0;
  std::string out;
  const std::string_view kept = utf8_prefix(name, room);
  out.reserve(prefix.size() + kept.size() + suffix.size());
  out.append(prefix).append(kept).append(suffix);
  return out;
}

}  // namespace common
