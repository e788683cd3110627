// The one place that decides which kind of tab object the browser object
// hands out: a dual-mode tab (MixTab) or a plain one. It knows both kinds,
// so it lives with the dual-mode tab, above the browser object.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "automation/browser/browser_waiter.h"
#include "automation/browser/chromium_object.h"
#include "automation/browser/chromium_tab.h"
#include "automation/dual/mix_tab.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"

namespace automation {

namespace {

// The dual-mode tab `tab` is; TAB_OBJ_EXISTS when it is a plain one.
std::shared_ptr<MixTab> as_mix_tab(const std::shared_ptr<ChromiumTab>& tab) {
  auto mix = std::dynamic_pointer_cast<MixTab>(tab);
  const Texts& t = Settings::_lang();
  if (!mix) throw std::runtime_error(t.join({t.get(txt::TAB_OBJ_EXISTS)}));
  return mix;
}

}  // namespace

std::shared_ptr<ChromiumTab> Chromium::make_tab(const std::string& id, bool mix) {
  if (mix) return MixTab::create(shared_from_this(), id);
  return ChromiumTab::create(shared_from_this(), id);
}

std::shared_ptr<MixTab> Chromium::get_tab(std::optional<TabRef> id_or_num, const TabQuery& query) {
  return as_mix_tab(_get_tab(id_or_num, query, true));
}

std::shared_ptr<MixTab> Chromium::new_tab(const NewTabOptions& options) {
  return as_mix_tab(_new_tab(options, true));
}

std::shared_ptr<ChromiumTab> Chromium::_opened_tab(bool mix,
                                                   const std::optional<std::string>& newest,
                                                   std::optional<double> timeout) {
  // A browser that reported no tab yet has no reference id: any tab counts.
  std::optional<std::string> id =
      newest ? wait().new_tab(timeout, TabRef(*newest)) : wait()._new_tab_after(newest, timeout);
  if (!id) {
    const Texts& t = Settings::_lang();
    throw std::runtime_error(t.join({t.get(txt::NO_NEW_TAB)}));
  }
  return _get_tab(*id, {}, mix);
}

}  // namespace automation
