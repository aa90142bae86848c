// Names and descriptions of new print queues: an existing queue of the same
// printer is reused; otherwise neither the description nor the name may
// equal an existing one.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "appkit/AtomicFile.h"
#include "installer/Manager/QMLog.h"
#include "installer/Manager/QMScript.h"
#include "installer/Manager/QMText.h"
#include "installer/Queues/PpdFile.h"
#include "installer/Queues/QueueRequest.h"

namespace installer {

namespace {

std::string attribute(const QueueRecord &queue, const char *name)
{
    auto it = queue.find(name);
    return it == queue.end() ? std::string() : it->second;
}

// The *NickName of a PPD file (CUPS's make-and-model of a queue made with it).
std::string ppdNickName(const std::string &ppd)
{
    return queues::ppdNickName(qm::readWholeFile(ppd, queues::kMaxPpdBytes).value_or(""));
}

// "base (n)" cut so that the whole fits `bytes`.
std::string withSuffix(const std::string &base, const std::string &suffix, std::size_t bytes)
{
    return std::string(utf8CutBytes(base, bytes > suffix.size() ? bytes - suffix.size() : 0)) + suffix;
}

} // namespace

std::string QMScript::queueNameFrom(const std::string &text)
{
    std::string name;
    for (std::size_t i = 0; i < text.size();) {
        std::string_view rest(text.data() + i, text.size() - i);
        std::string_view one = utf8Prefix(rest, 1);
        i += one.size();
        name += queues::nameCharacterRefused(one) ? std::string("_") : std::string(one);
    }
    name = std::string(utf8CutBytes(name, kMaxQueueNameBytes));
    return name.empty() ? "Printer" : name;
}

std::string QMScript::queueDescriptionFrom(const std::string &text)
{
    std::string desc;
    for (std::size_t i = 0; i < text.size();) {
        std::string_view one = utf8Prefix(std::string_view(text).substr(i), 1);
        i += one.size();
        const auto c = static_cast<unsigned char>(one[0]);
        if (!utf8CodePoints(one))
            desc += '_'; // IPP texts are UTF-8
        else if (c < 0x20 || c == 0x7F || (c == 0xC2 && static_cast<unsigned char>(one[1]) < 0xA0))
            desc += ' '; // C0 and C1 controls, DEL
        else
            desc += one;
    }
    return std::string(utf8CutBytes(desc, kMaxQueueDescriptionBytes));
}

bool QMScript::samePrinterType(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    if (b.size() < a.size() + 2 || b.compare(0, a.size(), a) != 0)
        return false;
    if (!std::isspace(static_cast<unsigned char>(b[a.size()])))
        return false;
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(a.size()) + 1, b.end(),
        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool QMScript::findNameExist(const std::string &desc, const QueueList &queues)
{
    return std::any_of(queues.begin(), queues.end(), [&desc](const auto &q) { return attribute(q, "printer-info") == desc; });
}

bool QMScript::canuseCheck(const std::string &name, const std::vector<std::string> &names)
{
    return std::none_of(names.begin(), names.end(), [&name](const auto &n) { return equalsIgnoringCase(n, name); });
}

std::string QMScript::checkNameCanUse(const std::string &desc, const QueueList &queues)
{
    const auto count = static_cast<std::size_t>(std::count_if(queues.begin(), queues.end(),
        [&desc](const auto &q) { return samePrinterType(desc, attribute(q, "printer-info")); }));
    if (count == 0)
        return desc;
    for (std::size_t k = 2; k < count + 2; ++k) {
        std::string candidate = withSuffix(desc, " " + std::to_string(k), kMaxQueueDescriptionBytes);
        if (!findNameExist(candidate, queues))
            return candidate;
    }
    return withSuffix(desc, " " + std::to_string(count + 2), kMaxQueueDescriptionBytes);
}

std::string QMScript::checkoutDest(const std::string &name, const QueueList &queues)
{
    // A queue beginning with the name asks for a suffix; every candidate is
    // then checked against every queue, since a shortened long name can equal
    // a queue that does not begin with the full name (lpadmin would rewrite it).
    std::vector<std::string> taken;
    bool prefixed = false;
    for (const auto &q : queues) {
        std::string existing = attribute(q, "printer-name");
        prefixed = prefixed || startsWithIgnoringCase(existing, name);
        taken.push_back(std::move(existing));
    }
    if (!prefixed)
        return name;
    std::string suffix = "_2";
    std::string candidate = withSuffix(name, suffix, kMaxQueueNameBytes);
    while (!canuseCheck(candidate, taken) && suffix.size() < kMaxQueueNameBytes) {
        suffix += "_2";
        candidate = withSuffix(name, suffix, kMaxQueueNameBytes);
    }
    return candidate;
}

DestChoice QMScript::findPrinterNameCanUseDirect(const std::string &dest, const std::string &desc,
    const std::string &uri, const std::string &ppd, const QueueList &queues)
{
    if (queues.empty())
        return {true, dest, desc};
    const std::string base = std::filesystem::path(ppd).stem().string();
    const std::string nickName = ppdNickName(ppd);
    for (const auto &q : queues) {
        const std::string model = attribute(q, "printer-make-and-model");
        if (attribute(q, "device-uri") != uri || (model != base && (nickName.empty() || model != nickName)))
            continue;
        const std::string name = attribute(q, "printer-name"), info = attribute(q, "printer-info");
        if ((name == dest && info == desc) || samePrinterType(desc, info))
            return {true, name, info};
    }
    return {false, "", ""};
}

DestChoice QMScript::getCurrentDest(const std::string &dest, const std::string &desc, const std::string &uri,
    const std::string &ppd, const QueueList &queues)
{
    const std::string safeDesc = queueDescriptionFrom(desc);
    DestChoice choice = findPrinterNameCanUseDirect(queueNameFrom(dest), safeDesc, uri, ppd, queues);
    if (choice.useDirect) {
        qmLog().info("发现有同型号和名称的打印机,使用旧打印机名:{}", safeDesc);
        return choice;
    }
    choice.realDesc = checkNameCanUse(safeDesc, queues);
    choice.realDest = checkoutDest(queueNameFrom(blanksToUnderscores(choice.realDesc)), queues);
    return choice;
}

} // namespace installer
