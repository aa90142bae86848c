#include "appkit/QMLocalized.h"

#include "appkit/Bundle.h"

namespace qm {

std::string localized(std::string_view key)
{
    std::string text = Bundle::main().localizedString(key, "", "");
    static constexpr std::string_view kMark = "%Text%";
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(kMark, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out += "%@";
        pos = hit + kMark.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string formatText(std::string_view format, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                if (next != args.end())
                    out.append(*next++);
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

} // namespace qm
