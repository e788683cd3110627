#include "automation/functions/suffixes.h"

#include <libpsl.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "automation/functions/data_dir.h"
#include "automation/functions/settings.h"
#include "common/ascii.h"

namespace automation {

namespace {

const psl_ctx_t* load(const std::string& path) {
  // One context per file, kept for the process: callers hold the pointer
  // without the lock, so a context is never freed. The table itself is never
  // destroyed either, so the contexts stay reachable (threads still running
  // at exit may use them) rather than lost when static objects are torn down.
  static std::mutex mutex;
  static auto* const loaded = new std::map<std::string, psl_ctx_t*>;
  std::lock_guard lock(mutex);
  auto found = loaded->find(path);
  if (found != loaded->end()) return found->second;
  std::error_code ec;
  psl_ctx_t* list = std::filesystem::exists(path, ec) ? psl_load_file(path.c_str()) : nullptr;
  loaded->emplace(path, list);
  return list;
}

const psl_ctx_t* suffix_list() {
  const std::string chosen = Settings::suffixes_list();
  if (!chosen.empty()) {
    if (const psl_ctx_t* list = load(chosen)) return list;
    // Only the shipped list's absence is news: a list set by the caller may be
    // missing on purpose.
    std::error_code ec;
    if (!std::filesystem::exists(chosen, ec) &&
        std::filesystem::path(chosen) ==
            std::filesystem::absolute(data_dir() / "functions" / "suffixes.dat", ec))
      report_missing_data_file("functions/suffixes.dat",
                               "the system's public-suffix list stands in for it");
  }
  return load("/usr/share/publicsuffix/public_suffix_list.dat");
}

std::string lower_host(std::string_view text) {
  std::string host = common::ascii_lower(text);
  while (host.ends_with('.')) host.pop_back();
  return host;
}

bool is_ip(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool is_suffix(const psl_ctx_t* list, const std::string& name) {
  return psl_is_public_suffix2(list, name.c_str(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

}  // namespace

std::string url_host(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, std::min(rest.find(':'), rest.size())));
}

HostParts split_host(std::string_view host_text) {
  const std::string host = lower_host(host_text);
  const psl_ctx_t* list = suffix_list();
  if (!list || is_ip(host)) return {"", host, ""};
  // The longest suffix is the one found first walking from the left.
  std::size_t label = 0;
  std::size_t previous = std::string::npos;
  while (true) {
    if (is_suffix(list, host.substr(label))) {
      if (previous == std::string::npos) return {"", host, ""};  // a suffix itself
      HostParts parts;
      parts.suffix = host.substr(label);
      parts.domain = host.substr(previous, label - 1 - previous);
      if (previous > 0) parts.subdomain = host.substr(0, previous - 1);
      return parts;
    }
    const std::size_t dot = host.find('.', label);
    if (dot == std::string::npos) return {"", host, ""};
    previous = label;
    label = dot + 1;
  }
}

std::string registrable_domain(std::string_view host_text) {
  const HostParts parts = split_host(host_text);
  return parts.suffix.empty() ? parts.domain : parts.domain + "." + parts.suffix;
}

}  // namespace automation
