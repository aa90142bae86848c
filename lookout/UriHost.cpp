#include "lookout/UriHost.h"

#include "QMCOM/Code/Public/NSString+QMC.h"

namespace lookout {

std::string uriHost(const std::string &uri)
{
    const auto scheme = uri.find("://");
    if (scheme == std::string::npos)
        return {};
    std::string rest = uri.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    }
    return rest.substr(0, rest.find(':'));
}

std::string dnssdHost(const std::string &uri)
{
    const std::string service = qmc::qmc_deletePrefixes(uri, {"dnssd://"}, {"._"});
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        auto next = service.find("%20", start);
        words.push_back(service.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos)
            break;
        start = next + 3;
    }
    return words.front() + "-" + words.back() + ".local";
}

} // namespace lookout
