// The installer's system actions: programs run with argument vectors, the
// CUPS command-line tools (add, delete, test page, default printer, page
// size), the desktop's settings pages and helpers, and the choice of a new
// queue's name and description so that it neither collides with nor
// duplicates an existing queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/Manager/QMCommonUtils.h"
#include "installer/Queues/QueueRequest.h"
#include "platform/system/process.h"

namespace installer {

// Longest queue name and description, in bytes: the bounds the privileged
// run checks a queue request against.
inline constexpr std::size_t kMaxQueueNameBytes = queues::kMaxNameBytes;
inline constexpr std::size_t kMaxQueueDescriptionBytes = queues::kMaxDescriptionBytes;

struct CommandResult
{
    bool ok = false;
    std::string output; // standard output
    std::string error; // standard error, or why the program did not run
};

struct DestChoice
{
    bool useDirect = false; // an existing queue of this printer is reused
    std::string realDest;
    std::string realDesc;
};

class QMScript
{
public:
    // Programs of the CUPS client tools.
    static constexpr const char *kLpadmin = "/usr/sbin/lpadmin";
    static constexpr const char *kLp = "/usr/bin/lp";
    static constexpr const char *kLpoptions = "/usr/bin/lpoptions";
    // CUPS's test page.
    static constexpr const char *kTestPage = "/usr/share/cups/data/testprint";
    // Longest run of a command.
    static constexpr std::chrono::seconds kCommandLimit {60};

    // Runs argv (no shell) and returns its standard output; the command and
    // its output are logged. The CUPS tools may ask for a password: each
    // runs in a session of its own with no terminal and nothing on its
    // input (so it fails at once instead), within kCommandLimit.
    static std::string qm_runScript(const std::vector<std::string> &argv);
    // The same with the whole outcome.
    static CommandResult run(const std::vector<std::string> &argv);

    // Settings pages (0 privacy, 1 printers, 2 privacy) and helper
    // applications (0 printer set-up, 1 file manager); false for other indexes.
    static bool qm_openSystemPane(int64_t index);
    static bool qm_openSystemApp(int64_t index);
    static std::string paneNameBy(int64_t index);
    static std::string appNameBy(int64_t index);

    // lpadmin -p NAME -D DESC -E -v URI -P PPD -o printer-is-shared=false:
    // creates or updates the queue, enabled, accepting jobs, not shared,
    // with this user's rights (the installation makes its queues in its
    // privileged run instead).
    static CommandResult qm_addPrinter(
        const std::string &name, const std::string &desc, const std::string &uri, const std::string &ppd);
    static CommandResult qm_deletePrinter(const std::string &name);
    // lpoptions -d NAME: the user's default printer.
    static CommandResult qm_setDefalultPrinter(const std::string &name);
    // The default choice of the queue's PageSize option, or nullopt.
    static std::optional<std::string> qm_getDefalultPageSize(const std::string &name);
    // The default PageSize in lpoptions -l output.
    static std::optional<std::string> pageSizeFromOptions(const std::string &lpoptionsOutput);
    // lp -d NAME <test page> -o media=<default page size, else A4>.
    static CommandResult qm_testPrint(const std::string &name);

    // ---- Queue naming ----
    // A name CUPS accepts: characters it refuses (controls, blanks, / \ ? ' " # @
    // and bytes that are not UTF-8) become "_", at most 127 bytes; never empty.
    static std::string queueNameFrom(const std::string &text);
    // A description without control characters, at most 127 bytes.
    static std::string queueDescriptionFrom(const std::string &text);

    // The queue name and description for a new queue of this printer among
    // the existing queues (read by the caller: without that list no name
    // can be chosen).
    static DestChoice getCurrentDest(const std::string &dest, const std::string &desc, const std::string &uri,
        const std::string &ppd, const QueueList &queues);
    // An existing queue of the same printer, to be updated in place.
    static DestChoice findPrinterNameCanUseDirect(const std::string &dest, const std::string &desc,
        const std::string &uri, const std::string &ppd, const QueueList &queues);
    // A description that no queue has, "D", "D 2", "D 3" ...
    static std::string checkNameCanUse(const std::string &desc, const QueueList &queues);
    // A queue name that no queue has, compared as CUPS does (case ignored): N, N_2, N_2_2 ...
    static std::string checkoutDest(const std::string &name, const QueueList &queues);
    static bool canuseCheck(const std::string &name, const std::vector<std::string> &names);
    static bool findNameExist(const std::string &desc, const QueueList &queues);
    // B is A, or A followed by one white-space character and a decimal number.
    static bool samePrinterType(const std::string &a, const std::string &b);
};

} // namespace installer
