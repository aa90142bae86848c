#include "lookout/SubscriptionMark.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>
#include <vector>

namespace lookout {

namespace {

constexpr std::string_view kPrefix = "kelmar-lookout pid=";
constexpr std::size_t kBootDigits = 12;

template <class Number> std::optional<Number> number(std::string_view digits)
{
    Number value {};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

bool isBoot(std::string_view text)
{
    return text.size() == kBootDigits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::string formatMark(const ProcessMark &mark)
{
    std::string text = std::string(kPrefix) + std::to_string(mark.pid);
    if (isBoot(mark.boot) && mark.pidNamespace)
        text += " boot=" + mark.boot + " pidns=" + std::to_string(mark.pidNamespace);
    return text;
}

std::optional<ProcessMark> readMark(const std::string &userData)
{
    std::string_view rest(userData);
    if (!rest.starts_with(kPrefix))
        return std::nullopt;
    rest.remove_prefix(kPrefix.size());
    std::vector<std::string_view> words;
    for (std::size_t space; (space = rest.find(' ')) != std::string_view::npos; rest.remove_prefix(space + 1))
        words.push_back(rest.substr(0, space));
    words.push_back(rest);
    ProcessMark mark;
    const auto pid = number<pid_t>(words[0]);
    if (!pid || *pid <= 0)
        return std::nullopt;
    mark.pid = *pid;
    // Fields it does not know, or cannot read, leave the mark unjudged.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (w.starts_with("boot=") && isBoot(w.substr(5)))
            mark.boot = std::string(w.substr(5));
        else if (w.starts_with("pidns="))
            mark.pidNamespace = number<std::uint64_t>(w.substr(6)).value_or(0);
    }
    return mark;
}

ProcessMark thisProcess(const std::string &proc)
{
    ProcessMark self;
    self.pid = ::getpid();
    std::string boot;
    std::ifstream(proc + "/sys/kernel/random/boot_id") >> boot;
    std::erase(boot, '-');
    if (boot.size() >= kBootDigits && isBoot(boot.substr(0, kBootDigits)))
        self.boot = boot.substr(0, kBootDigits);
    // "pid:[<inode>]"
    char link[64] = {};
    const ssize_t n = ::readlink((proc + "/self/ns/pid").c_str(), link, sizeof link - 1);
    const std::string_view text(link, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (text.starts_with("pid:[") && text.ends_with("]"))
        self.pidNamespace = number<std::uint64_t>(text.substr(5, text.size() - 6)).value_or(0);
    return self;
}

MarkFate judgeMark(const ProcessMark &mark, const ProcessMark &self, const std::string &proc)
{
    if (self.boot.empty() || !self.pidNamespace || mark.boot != self.boot || mark.pidNamespace != self.pidNamespace)
        return MarkFate::Unknown;
    if (mark.pid == self.pid)
        return MarkFate::Gone;
    struct stat st
    {
    };
    if (::stat((proc + "/" + std::to_string(mark.pid)).c_str(), &st) == 0)
        return MarkFate::Alive;
    return errno == ENOENT ? MarkFate::Gone : MarkFate::Unknown;
}

} // namespace lookout
