#include "automation/functions/suffixes.h"

#include <libpsl.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "automation/functions/settings.h"

namespace automation {

namespace {

const psl_ctx_t* suffix_list() {
  static std::once_flag once;
  static psl_ctx_t* list = nullptr;
  std::call_once(once, [] {
    std::error_code ec;
    const std::string shipped = Settings::suffixes_list();
    if (!shipped.empty() && std::filesystem::exists(shipped, ec))
      list = psl_load_file(shipped.c_str());
    if (!list) list = psl_load_file("/usr/share/publicsuffix/public_suffix_list.dat");
  });
  return list;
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

std::string registrable_domain(std::string_view host_text) {
  std::string host(host_text);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  while (host.ends_with('.')) host.pop_back();
  const psl_ctx_t* list = suffix_list();
  if (!list || is_ip(host)) return host;
  // The longest suffix is the one found first walking from the left.
  std::size_t label = 0;
  std::size_t previous = std::string::npos;
  while (true) {
    const std::string rest = host.substr(label);
    if (is_suffix(list, rest)) return previous == std::string::npos ? host : host.substr(previous);
    const std::size_t dot = host.find('.', label);
    if (dot == std::string::npos) return host;
    previous = label;
    label = dot + 1;
  }
}

}  // namespace automation
