// JSON text from outside (configuration files, peers) parsed with a bound on
// nesting. nlohmann's parser itself does not recurse, but copying and dumping
// a value do, one stack frame per level: a document nested thousands deep
// would overflow the stack long after it was accepted. Such documents are
// refused here, before anything is built from their deep parts.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace platform::json {

// Deep enough for every configuration and reply the suite reads.
constexpr int kMaxDepth = 64;

// Parses `text` into `out`. False (and `out` discarded) for text that is not
// JSON or nests arrays and objects deeper than `maxDepth`; `tooDeep`, when
// given, tells the two apart. Never throws on bad input.
template <class Json>
bool parseBounded(std::string_view text, Json &out, int maxDepth = kMaxDepth, bool *tooDeep = nullptr)
{
    bool deep = false;
    auto limit = [&](int depth, typename Json::parse_event_t event, Json &) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= maxDepth) {
            deep = true;
            return false;  // the deep part is skipped, never built
        }
        return true;
    };
    out = Json::parse(text.begin(), text.end(), limit, false);
    if (tooDeep)
        *tooDeep = deep;
    if (deep)
        out = Json(Json::value_t::discarded);
    return !out.is_discarded();
}

}  // namespace platform::json
