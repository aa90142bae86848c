// isSafe: whether a value has content. Text counts when something remains
// after trimming white space and line ends; containers and byte buffers when
// not empty; a missing value never; anything else (numbers) always.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qm {

// True when text holds a character other than Unicode white space or line
// ends (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Bytes that are not valid UTF-8 count as
// content.
bool hasVisibleText(std::string_view text);

inline bool isSafe(std::string_view text) { return hasVisibleText(text); }
inline bool isSafe(const std::string &text) { return hasVisibleText(text); }
inline bool isSafe(const char *text) { return text != nullptr && hasVisibleText(text); }
inline bool isSafe(std::nullptr_t) { return false; }

// A JSON value: null never; text as above; arrays, objects and binary when
// not empty; numbers and booleans always.
bool isSafe(const nlohmann::json &value);
bool isSafe(const nlohmann::ordered_json &value);

template <typename T>
concept SizedRange = requires(const T &t)
{
    {
        t.empty()
        } -> std::convertible_to<bool>;
    t.begin();
}
&&!std::convertible_to<T, std::string_view>;

template <SizedRange T> bool isSafe(const T &container) { return !container.empty(); }

template <typename T>
requires std::is_arithmetic_v<T>
bool isSafe(T) { return true; }

template <typename T> bool isSafe(const std::optional<T> &value) { return value.has_value() && isSafe(*value); }

template <typename T> bool isSafe(const T *value) { return value != nullptr && isSafe(*value); }

template <typename T> bool isSafe(const std::shared_ptr<T> &value) { return value != nullptr && isSafe(*value); }

} // namespace qm
