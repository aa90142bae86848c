// For tests and the demo: a host in another process's role. It listens on a
// Unix socket in a private folder, starts the module program with
// "--ica-socket", accepts only that child (same user, same pid), and then
// sends requests and answers notifications as the image capture service
// would.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/imagecapture/ICADevices.h"

namespace ica::testing {

// Starts `program` with `args` (no shell, this environment); its pid, or -1.
pid_t SpawnProgram(const std::string &program, const std::vector<std::string> &args);

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;

    // Starts `program` with `args` and "--ica-socket PATH", waiting at most
    // timeoutMs for it to connect. False when it did not.
    bool start(const std::string &program, const std::vector<std::string> &args = {}, int timeoutMs = 10000);
    // Sends a request and serves notifications until its reply comes; an
    // empty object when the module went away or timeoutMs passed.
    Dict request(const Dict &body, int timeoutMs = 60000);
    // Writes bytes as they are (a misbehaving host).
    bool sendRaw(const std::vector<uint8_t> &bytes);
    // Closes the connection and waits for the module to exit (by its pid,
    // killing it after timeoutMs). Its exit status, or -1.
    int stop(int timeoutMs = 10000);

    std::vector<Dict> notifications;
    // Sends a request without waiting; its reply lands in postedReplies
    // while a later request() runs (the policy may post, never request).
    void post(const Dict &body);
    std::vector<Dict> postedReplies;
    // Reply to a notification that waits (default 0).
    std::function<int32_t(const Dict &)> replyPolicy;
    pid_t pid() const { return m_pid; }
    const std::string &folder() const { return m_folder; }

private:
    bool readFrame(void *frame, int timeoutMs);
    bool sendFrame(const void *frame);

    std::string m_folder, m_socketPath;
    int m_listen = -1, m_conn = -1;
    pid_t m_pid = -1;
    uint32_t m_nextId = 1;
    std::vector<uint32_t> m_posted;
    void *m_reader;
};

} // namespace ica::testing
