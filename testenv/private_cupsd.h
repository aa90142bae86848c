// A cupsd of the test's own, listening only on a Unix socket. Every file it
// reads or writes (configuration, spool, cache, state, logs, printcap) lives
// in a private temporary folder, and the CUPS clients it is given to (lpadmin,
// lp, lpoptions ...) get CUPS_SERVER, CUPS_SERVERROOT and HOME inside that
// folder, so neither the machine's CUPS files nor the caller's ~/.cups are
// touched. Started in the caller's network namespace; stopped by its pid.
// Target kelmar_test_cupsd.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/system/process.h"
#include "testenv/temp_dir.h"

namespace kelmar::testenv {

struct CupsdOptions
{
    // Programs installed in ServerBin/filter under the given names, beside
    // the system's filters (copied: cupsd runs only filters that are root's
    // and not writable by others).
    std::map<std::string, std::string> filters;
    // URI schemes whose backend is a stand-in that reads the job and
    // succeeds, so a job ends as soon as its filters have.
    std::vector<std::string> standInBackends;
    // Variables cupsd hands to filters and backends.
    std::map<std::string, std::string> setEnv;
    // A ServerBin of the caller's (a staged install's CUPS folder, whose
    // filters find their libraries relative to themselves) instead of one in
    // the private folder; the system's filters and backends are linked into
    // it beside those it holds.
    std::string serverBin;
    // Backends of the test's own, installed in ServerBin/backend under the
    // given URI schemes (copied, mode 0700: cupsd runs them as root, as it
    // runs CUPS's own usb backend).
    std::map<std::string, std::string> backends;
    // The machine's own access policy (the <Policy default> of CUPS's
    // shipped cupsd.conf, Basic authentication, the system groups root and
    // lpadmin) instead of one that lets every request through: what CUPS
    // refuses a user (another user's subscriptions) is refused here too.
    bool machinePolicy = false;
    // Further cupsd.conf lines (e.g. "MaxLeaseDuration 8").
    std::vector<std::string> confLines;
};

class PrivateCupsd
{
public:
    explicit PrivateCupsd(const CupsdOptions &options = {});
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    bool running() const { return running_; }
    // Ends cupsd (its folder stays until the object goes); clients then find no server.
    void stop();
    // Ends cupsd at once (SIGKILL): what it had not written yet is lost, as in a crash.
    void crash();
    // Starts cupsd again on the same folder after stop() or crash(); true when it answers.
    bool start();
    // Stops and continues cupsd (SIGSTOP, SIGCONT): clients connect and wait, unanswered.
    void freeze();
    void thaw();
    const std::string &folder() const { return dir_.path(); }
    std::string errorLog() const;
    // The error log's lines about jobs, debug lines left out.
    std::string jobLog() const;
    // The PPD cupsd keeps for a queue.
    std::string ppdPath(const std::string &queue) const;

    // What points a CUPS client here: CUPS_SERVER, CUPS_SERVERROOT, HOME.
    const std::map<std::string, std::string> &clientEnvironment() const { return clientEnv_; }
    // Sets those in this process, for code under test that reaches CUPS
    // through libcups or programs it starts.
    void useInThisProcess() const;

    // A CUPS client program against this cupsd, with `env` added.
    platform::system::RunResult client(
        const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {}) const;
    bool addQueue(const std::string &name, const std::string &uri, const std::string &ppd) const;
    // Sends a command file to a queue as a command job; its job id, 0 on failure.
    int submitCommands(
        const std::string &queue, const std::string &commands, const std::map<std::string, std::string> &env = {}) const;
    // Waits until the job has ended (completed, cancelled or aborted) and
    // returns its IPP job state; 0 when it did not end within the time.
    int waitForJob(int jobId, std::chrono::seconds limit = std::chrono::seconds(60)) const;

    // Attributes of a queue or a job over IPP (`names` empty asks for all),
    // as the user running the test (CUPS shows job names to their owner
    // only). Texts as they are; other values in IPP's notation; lists joined
    // with ",".
    std::map<std::string, std::string> printer(const std::string &queue, const std::vector<std::string> &names = {}) const;
    std::map<std::string, std::string> job(int id, const std::vector<std::string> &names = {}) const;
    // Names of every queue, in CUPS's order.
    std::vector<std::string> queueNames() const;
    // Writes a small PPD whose *NickName (the queue's make-and-model) is the
    // given text, with `extraLines` (whole PPD lines) at its end, into this
    // cupsd's folder and returns its path.
    std::string writePpd(const std::string &nickName, const std::string &extraLines = {}) const;

private:
    std::map<std::string, std::string> attributes(
        int op, const char *uriName, const std::string &uri, const std::vector<std::string> &names) const;

    TempDir dir_ {"kelmar-cupsd"};
    std::string socket_;
    std::map<std::string, std::string> clientEnv_;
    pid_t pid_ = -1;
    bool running_ = false;
    bool frozen_ = false;
    mutable int files_ = 0;
};

} // namespace kelmar::testenv
