// Elements made of the remote objects a search script found, with every
// node's description and node id asked for at once: a list of any length
// costs about one round trip beyond the search, not two per element.
//
// Searches run in a script world of the library's own (an isolated world of
// the target's frame, made once per document): a page that replaces
// `document.evaluate`, `querySelectorAll` or any other built-in changes only
// its own world, so its lookups give what an untouched page's give. Each
// search keeps its objects in an object group of its own, let go of once the
// elements are made: a found node is kept alive by nothing but the element
// objects that stand for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/base/base.h"
#include "automation/base/page_script.h"
#include "automation/base/search_group.h"

namespace automation {

// The results of `object_ids` (remote objects of element nodes in `group`,
// in order), made as `_make_ele` makes them (a frame element gives its frame
// object); empty when a node can no longer be described, for the caller to
// search again. `described` may hold, at an object's index, the description
// the search's answer carried (`node_description`), or no more than the
// node's "localName", whose element asks for its backend id on first need:
// such a node costs no command, unless it is a frame element, whose frame
// object needs the browser's own description. The others are described together before any
// answer is waited for. Each element keeps its object and the group, and
// takes a page object or a node id of its own only when a command needs one.
std::optional<std::vector<Found>> found_elements(const std::shared_ptr<BasePage>& page,
                                                 const std::vector<std::string>& object_ids,
                                                 const std::shared_ptr<const SearchGroup>& group,
                                                 const std::vector<Json>& described = {});

// What a search asks the browser to send with its answer so that the nodes
// in it need no description of their own: each node's backend id, name and
// type (one level deep, so that the nodes of a list are described too).
Json search_serialization();

// The description of a node that a deep-serialized value (`deepSerializedValue`
// of a remote object, or an item of an array's) carries, in the form of
// "DOM.describeNode"'s node (backendNodeId, localName, nodeType); null when
// the value is no node or carries none (a browser that does not serialize so).
Json node_description(const Json& serialized);

// The definitions a lookup's script starts with, by which it weighs the
// attributes of what it found: `answer(items)` gives the items as they are
// while the attributes (names and values) of the elements among them are
// light, and past a weight whose description would cost more in the answer
// than a command of its own, `{nodes: items, tags}`, whose serialization
// stops short of the items, with their local names (null for an item that
// is no element) as a JSON text; `one(node)` gives the node, or that form
// of it alone.
std::string weighed_answer_script();

// The items of a lookup's answer (a node, an array, or the heavy form of
// `weighed_answer_script`, made with `search_serialization`) in order, each
// a remote value (an object, or a text's value), with, at its index, what
// the answer says of it: its description (`node_description`), its
// "localName" alone, or null. The array and the answer object are let go of
// at once: they may hold every node of the list, and an element kept from
// the list keeps no more than its own node. Nothing for an answer of
// another kind. PageDisconnectedError when the connection is gone.
struct AnswerItems {
  std::vector<Json> entries;
  std::vector<Json> described;
  // The remote objects among the entries, in order, and what the answer
  // says of each, as `found_elements` takes them.
  void nodes(std::vector<std::string>& objects, std::vector<Json>& descriptions) const;
};
AnswerItems answer_items(ScriptTarget& target, const Json& result);

// The execution context of the library's script world in `page`'s document,
// made when there is none for the current document or when `renew` (the one
// known was found gone). 0 when the browser made none (an error record);
// PageDisconnectedError when the connection is gone. With `frame`, the world
// of that frame of the target's (a frame below the document that runs in
// the same process): a world reaches only the nodes of its own frame's
// document, whatever access it is granted, once that frame is of another
// origin.
std::int64_t lookup_world(ScriptTarget& page, bool renew = false, const std::string& frame = {});

// The id of the frame of the target's document, whose world `lookup_world`
// made last; empty until then.
std::string document_frame(ScriptTarget& page);

// Whether a reply says the context it was sent to is gone.
bool is_lost_context(const Json& reply);

// The remote object of node `backend_id` in the library's script world of
// its frame, in `group`, whose frame says where to look first (and then says
// where it was found). What DOM.resolveNode raises passes out
// (ElementLostError when the node or its document is gone), after one more
// try in a renewed world.
std::string resolve_in_world(ScriptTarget& page, std::int64_t backend_id, const SearchGroup& group);

// What one attempt of a search finds (empty: nothing yet). A dialog that the
// library answers, met by the attempt, is waited out and the attempt made
// again, as the tab's own search does; one that stays open raises
// AlertExistsError. Only for searches: one changes nothing in the page, so
// made twice it answers the same. A page that opens one dialog after
// another is followed until `give_up` (a monotonic time).
std::optional<Lookup> search_past_dialogs(ScriptTarget& page, double give_up,
                                          const std::function<std::optional<Lookup>()>& attempt);

}  // namespace automation
