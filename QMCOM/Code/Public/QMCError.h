// An error of the framework: the domain is the name of the communication
// library's result code ("Timeout", "IOError" ...), the code its number.
// Errors of the framework's own TCP client carry their domain
// ("TCPNetworkingClient", "POSIX", "NetDB") and a readable text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace qmc {

struct QMCError
{
    QMCError() = default;
    QMCError(std::string domain_, int64_t code_, std::string localizedDescription_ = {})
        : domain(std::move(domain_))
        , code(code_)
        , localizedDescription(std::move(localizedDescription_))
    {
    }

    std::string domain;
    int64_t code = 0;
    std::string localizedDescription; // empty for library codes

    std::string description() const
    {
        std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code);
        if (!localizedDescription.empty())
            text += " \"" + localizedDescription + "\"";
        return text;
    }
    bool operator==(const QMCError &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const QMCError &error) { return os << error.description(); }

} // namespace qmc
