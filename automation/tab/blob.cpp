#include "automation/tab/blob.h"

#include <stdexcept>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/data_packet.h"

namespace automation {

namespace {

// The reader never fails the promise: a request that fails leaves it open
// until the script time-out ends the run.
constexpr const char* kFetchScript = R"(
function fetchData(url) {
  return new Promise(resolve => {
    var xhr = new XMLHttpRequest();
    xhr.responseType = 'blob';
    xhr.onload = function() {
      var reader = new FileReader();
      reader.onloadend = function() { resolve(reader.result); };
      reader.readAsDataURL(xhr.response);
    };
    xhr.open('GET', url, true);
    xhr.send();
  });
}
)";

}  // namespace

std::string get_blob(ElementHost& page, std::string_view url, bool as_bytes) {
  const Texts& t = Settings::_lang();
  if (!url.starts_with("blob")) {
    throw std::invalid_argument(t.join({t.get(txt::NOT_BLOB)}, {{"url", std::string(url)}}));
  }
  std::string data_url;
  try {
    const Json result = page._run_js(kFetchScript, {std::string(url)}).value();
    data_url = result.is_string() ? result.get<std::string>() : "";
  } catch (const std::exception&) {
    throw std::runtime_error(t.join({t.get(txt::GET_BLOB_FAILED)}));
  }
  if (!as_bytes) return data_url;
  const auto comma = data_url.find(',');
  return listener_detail::base64_decode(comma == std::string::npos
                                            ? std::string_view(data_url)
                                            : std::string_view(data_url).substr(comma + 1));
}

}  // namespace automation
