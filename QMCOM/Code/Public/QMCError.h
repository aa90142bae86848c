// An error of the framework: the domain is the name of the communication
// library's result code ("Timeout", "IOError" ...), the code its number.
#pragma once

#include <cstdint>
#include <string>

namespace qmc {

struct QMCError
{
    std::string domain;
    int64_t code = 0;

    std::string description() const { return "Error Domain=" + domain + " Code=" + std::to_string(code); }
    bool operator==(const QMCError &) const = default;
};

} // namespace qmc
