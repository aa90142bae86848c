#include "commandfilter/MarkerLines.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/json/bounded_json.h"

namespace commandtoqm {

namespace {

struct Colour
{
    char letter;
    const char *rgb;
    const char *statusKey;
    const std::string ColorNames::*name;
};

constexpr Colour kColours[] = {
    {'C', "#00FFFF", "c_toner_remain", &ColorNames::cyan},
    {'M', "#FF00FF", "m_toner_remain", &ColorNames::magenta},
    {'Y', "#FFFF00", "y_toner_remain", &ColorNames::yellow},
    {'K', "#000000", "k_toner_remain", &ColorNames::black},
};

long long fromDouble(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9.2e18)
        return std::numeric_limits<long long>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
}

// Leading white space, a sign and digits, as a text's integer value is read;
// out-of-range values are held to 64 bits.
long long fromText(const std::string &text) { return std::strtoll(text.c_str(), nullptr, 10); }

} // namespace

long long markerLevel(const nlohmann::json *value)
{
    if (value == nullptr)
        return 0;
    switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
        return value->get<long long>();
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = value->get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
            ? std::numeric_limits<long long>::max()
            : static_cast<long long>(u);
    }
    case nlohmann::json::value_t::number_float:
        return fromDouble(value->get<double>());
    case nlohmann::json::value_t::string:
        return fromText(value->get<std::string>());
    case nlohmann::json::value_t::boolean:
        return value->get<bool>() ? 1 : 0;
    default:
        return 0;
    }
}

std::optional<std::vector<std::string>> markerLines(
    std::string_view statusText, const ModelRecord &record, const ColorNames &names)
{
    nlohmann::json status;
    if (!platform::json::parseBounded(statusText, status) || !status.is_object())
        return std::nullopt;

    std::vector<std::string> lines = {"ATTR: marker-colors=", "ATTR: marker-high-levels=",
        "ATTR: marker-low-levels=", "ATTR: marker-types=", "ATTR: marker-names=", "ATTR: marker-levels="};
    bool any = false;
    for (const Colour &colour : kColours) {
        if (record.colorType.find(colour.letter) == std::string::npos)
            continue;
        auto level = status.find(colour.statusKey);
        const std::string elements[] = {colour.rgb, "100", "5", "toner", "'\"" + names.*colour.name + "\"'",
            std::to_string(markerLevel(level == status.end() ? nullptr : &*level))};
        for (size_t i = 0; i < lines.size(); ++i)
            lines[i] += elements[i] + ",";
        any = true;
    }
    if (any)
        for (std::string &line : lines)
            line.pop_back();
    return lines;
}

} // namespace commandtoqm
