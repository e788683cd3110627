// The public-suffix service: which part of a host name is its registrable
// domain ("www.example.co.uk" -> "example.co.uk").
//
// The list is the file `Settings::suffixes_list()` names at the time of use
// (the shipped list unless set otherwise), else the system's copy
// (/usr/share/publicsuffix/public_suffix_list.dat); each file is loaded once
// per process. Only the ICANN part
// of the list counts and no implicit "*" rule applies. Nothing is ever
// fetched. Safe to use from any thread.
#pragma once

#include <string>
#include <string_view>

namespace automation {

// The host of an address ("http://u@h.example:8080/x" -> "h.example"); the
// text itself when it has no "://".
std::string url_host(std::string_view url);

// The registrable domain of a host: its public suffix with one label before
// it, in lower case. A host that is an IP address, a public suffix itself or
// under no known suffix comes back as it is (lower-cased).
std::string registrable_domain(std::string_view host);

// A host name split at its registrable domain: "a.b.x.co.uk" -> subdomain
// "a.b", domain "x", suffix "co.uk". A host under no known suffix (or an IP
// address) is all domain, with empty subdomain and suffix.
struct HostParts {
  std::string subdomain;
  std::string domain;
  std::string suffix;
};
HostParts split_host(std::string_view host);

}  // namespace automation
