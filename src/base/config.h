#pragma once

#include <nlohmann/json.hpp>

namespace kestrova {

// A session configuration, a run configuration or app_config.json: a flat map
// of text keys to JSON values that keeps its members in insertion order.
using Config = nlohmann::ordered_json;

} // namespace kestrova
