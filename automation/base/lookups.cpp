#include "automation/base/lookups.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <string>
#include <thread>

#include "automation/base/locator.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"

namespace automation {

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr const char* kFrameKinds = "@|tag():iframe@|tag():frame";

// Any iframe or frame element whose name or id is `name`. The name enters as
// an XPath string literal, so a quote in it is part of the name and cannot
// change what the expression selects.
std::string frame_by_name(const std::string& name) {
  const std::string literal = _quotes_escape(name);
  return "xpath://*[(name()=\"iframe\" or name()=\"frame\") and (@name=" + literal +
         " or @id=" + literal + ")]";
}

[[noreturn]] void refuse_frame_ref(const FrameRef& ref) {
  const Texts& lang = Settings::_lang();
  throw std::invalid_argument(
      lang.join({lang.get(txt::INCORRECT_VAL_), "loc_ind_ele"},
                {{"ALLOW_VAL", lang.get(txt::FRAME_LOC_FORMAT)}, {"CURR_VAL", ref.to_value()}}));
}

}  // namespace

LookupMap get_eles(const std::vector<Locator>& locators, BaseParser& owner, bool any_one,
                   bool first_ele, double timeout) {
  LookupMap found;
  for (const Locator& locator : locators) found[locator];
  const LookupArgs args{.timeout = 0.0,
                        .index = first_ele ? std::optional<int>(1) : std::nullopt,
                        .raise_err = false,
                        .method = "find()"};
  // True when the call is to end here.
  auto look_up = [&](const Locator& locator) {
    std::optional<Lookup>& slot = found[locator];
    slot = owner._ele(locator, args);
    return any_one && lookup_found(slot);
  };

  if (timeout == 0) {
    for (const Locator& locator : locators) {
      if (look_up(locator)) break;
    }
    return found;
  }

  const double deadline = now_seconds() + timeout;
  while (now_seconds() < deadline) {
    for (const Locator& locator : locators) {
      if (lookup_found(found[locator])) continue;
      if (look_up(locator)) return found;
    }
    if (std::all_of(found.begin(), found.end(),
                    [](const LookupMap::Entry& e) { return lookup_found(e.second); })) {
      return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return found;
}

Found get_frame(BaseParser& owner, const FrameRef& loc_ind_ele, std::optional<double> timeout) {
  Lookup lookup;
  switch (loc_ind_ele.kind()) {
    case FrameRef::Kind::text: {
      const std::string& text = loc_ind_ele.text();
      lookup = owner._ele(is_str_loc(text) ? Locator(text) : Locator(frame_by_name(text)),
                          {.timeout = timeout});
      break;
    }
    case FrameRef::Kind::pair:
      lookup = owner._ele(loc_ind_ele.pair(), {.timeout = timeout});
      break;
    case FrameRef::Kind::number: {
      const auto n = std::clamp<std::int64_t>(loc_ind_ele.number(), INT_MIN, INT_MAX);
      lookup = owner._ele(kFrameKinds, {.timeout = timeout, .index = static_cast<int>(n)});
      break;
    }
    case FrameRef::Kind::object: {
      const auto& object = loc_ind_ele.object();
      // A placeholder has no kind text to read: it raises with its own call.
      if (auto* e = dynamic_cast<BaseElement*>(object.get())) e->_refuse_as_locator();
      if (object->_type() == "ChromiumFrame") return Found::element(object);
      refuse_frame_ref(loc_ind_ele);
    }
    case FrameRef::Kind::other:
      refuse_frame_ref(loc_ind_ele);
  }

  Found result;
  if (auto* one = std::get_if<Found>(&lookup)) {
    result = std::move(*one);
  } else if (auto& all = std::get<FoundList>(lookup); !all.empty()) {
    result = all.front();
  }
  if (result) {
    if (!result.is_element() || result.object()->_type() != "ChromiumFrame") {
      const Texts& lang = Settings::_lang();
      throw LocatorError({lang.get(txt::LOC_NOT_FOR_FRAME)}, {{"LOCATOR", loc_ind_ele.to_value()}});
    }
    return result;
  }
  if (result.is_not_found()) {
    result.set_call("get_frame()", common::Value::dict({{"loc_ind_ele", loc_ind_ele.to_value()}}));
  }
  return result;  // a false XPath value as it came
}

}  // namespace automation
