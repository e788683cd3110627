#include "automation/functions/elements.h"

namespace automation {

namespace {

BaseElement* element_of(const Found& item) {
  if (item.kind() == Found::Kind::text) return nullptr;
  return dynamic_cast<BaseElement*>(item.object().get());
}

}  // namespace

std::vector<std::optional<std::string>> Getter::links() const {
  std::vector<std::optional<std::string>> out;
  for (const Found& item : *list_) {
    if (item.kind() == Found::Kind::text) continue;
    auto* e = dynamic_cast<CorvaneElement*>(element_of(item));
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
    auto* e = element_of(item);
    out.push_back(e ? e->text() : std::nullopt);
  }
  return out;
}

std::vector<std::optional<std::string>> Getter::attrs(std::string_view name) const {
  std::vector<std::optional<std::string>> out;
  for (const Found& item : *list_) {
    if (item.kind() == Found::Kind::text) continue;
    auto* e = dynamic_cast<CorvaneElement*>(element_of(item));
    out.push_back(e ? e->attr(name) : std::nullopt);
  }
  return out;
}

}  // namespace automation
