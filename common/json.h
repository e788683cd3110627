// The one JSON type of the project: an ordered object keeps the member order in
// which DevTools, page scripts and files gave it, which messages and files show.
#pragma once

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
