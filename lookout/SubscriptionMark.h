// The mark (notify-user-data) the monitor writes into its subscriptions, and
// the judgement of a marked subscription that no run holds: cancelled only
// when the monitor that made it is surely gone. A process id alone cannot say
// that: the same id may be a monitor in another pid namespace, after a reboot
// or on another machine sharing the cupsd. So the mark also names this boot
// (/proc/sys/kernel/random/boot_id) and this pid namespace, and only a mark of
// this boot and namespace whose process no longer exists is judged gone.
// cupsd keeps at most 63 octets of user data: the boot is its first 48 bits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lookout {

struct ProcessMark
{
    pid_t pid = 0;
    std::string boot; // 12 hexadecimal digits; empty: unknown
    std::uint64_t pidNamespace = 0; // inode of the pid namespace; 0: unknown
};

// "kelmar-lookout pid=<pid> boot=<boot> pidns=<inode>"; "kelmar-lookout
// pid=<pid>" when the boot or the namespace is unknown (a mark no one judges).
std::string formatMark(const ProcessMark &mark);
// A mark of any form that starts "kelmar-lookout pid=<pid>", with the fields
// it holds; nullopt for any other user data.
std::optional<ProcessMark> readMark(const std::string &userData);

// This process as the proc file system at `proc` shows it; what cannot be
// read stays unknown.
ProcessMark thisProcess(const std::string &proc = "/proc");

enum class MarkFate {
    Gone, // made by a process of this boot and namespace that no longer runs
    Alive, // its process runs (whatever it runs now)
    Unknown, // another boot, namespace or machine, an incomplete mark, or nothing readable
};
// The fate of a mark that is not `self`'s own subscription. A mark with this
// very process id is an earlier process's: this one holds its own apart.
MarkFate judgeMark(const ProcessMark &mark, const ProcessMark &self, const std::string &proc = "/proc");

} // namespace lookout
