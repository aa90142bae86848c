// Reading the installed PPDs in the packaging tests.
#pragma once

#include <string>

namespace kelmar::packaging_test {

// The quoted value of a PPD keyword line ("*Keyword: "value""); empty
// without one.
inline std::string ppdValue(const std::string &ppd, const std::string &keyword)
{
    const std::string head = "\n*" + keyword + ": \"";
    const std::size_t at = ppd.find(head);
    if (at == std::string::npos)
        return "";
    const std::size_t start = at + head.size();
    return ppd.substr(start, ppd.find('"', start) - start);
}

} // namespace kelmar::packaging_test
