// Elements made of the remote objects a search script found, with every
// node's description and node id asked for at once: a list of any length
// costs about one round trip beyond the search, not two per element.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/base/base.h"

namespace automation {

// The results of `object_ids` (remote objects of element nodes, in order),
// made as `_make_ele` makes them (a frame element gives its frame object);
// empty when a node can no longer be described or pushed, for the caller to
// search again. Sends two commands per object before waiting for any answer.
std::optional<std::vector<Found>> found_elements(const std::shared_ptr<BasePage>& page,
                                                 const std::vector<std::string>& object_ids);

}  // namespace automation
