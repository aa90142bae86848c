// The first SIGTERM or SIGINT ends the event loop; a second one, while the
// program is stuck on its way out, ends the process at once by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// The child's next line; empty when it ended or said nothing for a long time.
std::string lineFrom(int fd)
{
    std::string line;
    for (char c;;) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0 || read(fd, &c, 1) != 1)
            return "";
        if (c == '\n')
            return line;
        line += c;
    }
}

TEST(EndSignals, SecondSignalEndsAProgramStuckOnItsWayOut)
{
    const std::pair<int, int> rows[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGTERM, SIGINT}};
    for (const auto &[first, second] : rows) {
        SCOPED_TRACE(std::string(strsignal(first)) + " then " + strsignal(second));
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            execl(APPKIT_END_SIGNALS_CHILD, APPKIT_END_SIGNALS_CHILD, nullptr);
            _exit(127);
        }
        close(out[1]);
        EXPECT_EQ(lineFrom(out[0]), "ready");
        kill(pid, first);
        EXPECT_EQ(lineFrom(out[0]), "ending");
        kill(pid, second);
        // Only a hang breaks this bound.
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 6000 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(out[0]);
        ASSERT_TRUE(ended) << "the second signal was swallowed";
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), second);
    }
}

} // namespace
