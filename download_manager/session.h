// The mission's own session made from the manager's, and cookie records put into a session.
#pragma once

#include <memory>
#include <vector>

#include "common/json.h"
#include "http/client.h"

namespace download_manager {

// A new session with the headers (an empty map for none), cookies, certificate check and
// settings of `session`, but without its mounted adapters and its response hooks, so that
// every mission request goes to the network; its bodies are always streamed.
std::shared_ptr<http::Session> copy_session(const http::Session& session);

// Puts cookie records (objects with at least "name" and "value") into the session's jar.
// A none value becomes the empty text in the record itself. Of the other keys, "domain",
// "path", "secure" and "expires" (and "expiry" in its place, winning) reach the jar, which
// has no place for "version", "port", "discard", "comment", "comment_url" and "rest"; an
// attribute name among these in another case than lower case is a common::TypeError, as
// a record without name or value is a common::KeyError.
void set_session_cookies(http::Session& session, std::vector<Json>& cookies);

}  // namespace download_manager
