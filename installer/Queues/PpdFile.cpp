#include "installer/Queues/PpdFile.h"

#include <fstream>

namespace installer::queues {

std::optional<std::string> readPpd(const std::string &path, std::size_t maxBytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > maxBytes)
            return std::nullopt;
    }
    if (in.bad())
        return std::nullopt;
    return text;
}

std::string ppdNickName(std::string_view text)
{
    const auto at = text.find("\n*NickName:");
    if (at == std::string_view::npos)
        return "";
    const auto end = std::min(text.find('\n', at + 1), text.size());
    const auto open = text.find('"', at);
    if (open == std::string_view::npos || open > end)
        return "";
    const auto close = text.find('"', open + 1);
    return close == std::string_view::npos || close > end ? "" : std::string(text.substr(open + 1, close - open - 1));
}

} // namespace installer::queues
