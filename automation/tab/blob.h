// The content behind a blob address of a page, read by the page itself (a
// blob lives only in the page that made it).
//
//   std::string bytes = get_blob(*tab, "blob:http://127.0.0.1:8000/5c1f...");
#pragma once

#include <string>
#include <string_view>

namespace automation {

class ElementHost;

// The blob's bytes, or with `as_bytes` false the data URL the page made of it
// ("data:<type>;base64,..."). Throws std::invalid_argument (`NOT_BLOB`) for an
// address not starting with "blob", before any script; std::runtime_error
// (`GET_BLOB_FAILED`) when the page's script fails or runs past the script
// time-out; std::invalid_argument for a payload that is no base64.
std::string get_blob(ElementHost& page, std::string_view url, bool as_bytes = true);

}  // namespace automation
