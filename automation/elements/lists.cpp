/*
 * Reads one column of values out of a list, item by item and in list order. The three readers
 * share one loop and differ in how they treat items that are texts or frame objects, so their
 * results need not line up: for a link, a text and a link, `links` gives two entries and `texts`
 * three.
 */
#include "automation/elements/lists.h"

#include "common/errors.h"

namespace automation {

namespace {

// A frame object stands for its frame element, except for its text, which
// it does not have.
std::shared_ptr<BaseParser> element_of(const Found& item) {
  if (item.kind() == Found::Kind::text) return nullptr;
  // A frame object gives way to its frame element, so its link and attributes can be read like
  // another element's.
  if (auto* frame = dynamic_cast<FrameItem*>(item.object().get())) return frame->_item_element();
  return item.object();
}

}  // namespace

std::vector<std::optional<std::string>> Getter::links() const {
  std::vector<std::optional<std::string>> out;
  for (const Found& item : *list_) {
    if (item.kind() == Found::Kind::text) continue;
    auto* e = dynamic_cast<CorvaneElement*>(element_of(item).get());
    // An item that is no CorvaneElement still adds an empty entry.
    out.push_back(e ? e->link() : std::nullopt);
  }
  return out;
}

std::vector<std::optional<std::string>> Getter::texts() const {
  std::vector<std::optional<std::string>> out;
  for (const Found& item : *list_) {
    if (item.kind() == Found::Kind::text || item.kind() == Found::Kind::raw) {
      out.push_back(item.as_text());
      continue;
    }
    if (item.is_element() && dynamic_cast<FrameItem*>(item.object().get())) {
      // Raised from inside the loop, so the texts gathered before it are lost too.
      throw common::TypeError("a frame object has no text");
    }
    auto* e = dynamic_cast<BaseElement*>(item.object().get());
    out.push_back(e ? e->text() : std::nullopt);
  }
  return out;
}

std::vector<std::optional<std::string>> Getter::attrs(std::string_view name) const {
  std::vector<std::optional<std::string>> out;
  for (const Found& item : *list_) {
    if (item.kind() == Found::Kind::text) continue;
    auto* e = dynamic_cast<CorvaneElement*>(element_of(item).get());
    out.push_back(e ? e->attr(name) : std::nullopt);
  }
  return out;
}

}  // namespace automation
