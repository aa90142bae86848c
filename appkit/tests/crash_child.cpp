// A program that crashes on request, for the crash report tests:
//   appkit_crash_child <mode> <log folder>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "appkit/QMExceptionHandler.h"
#include "appkit/QMLogSetup.h"

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    qm::QMExceptionHandler::setAppInfo({"com.kelmar.test", "1.2.3", "45"});
    if (mode.rfind("thread-first-", 0) == 0) {
        // The first log line comes from a worker thread that then ends; the
        // rest of the mode runs on the main thread.
        std::thread([&argv] {
            qm::startAppLogging({"crashchild", argv[2], "crashchild", false});
            qm::appLog()->info("worker logged first");
        }).join();
        std::thread([] { qm::appLog()->info("second worker"); }).join();
    } else {
        qm::startAppLogging({"crashchild", argv[2], "crashchild", false});
    }
    auto log = qm::appLog();
    log->info("child ready");

    if (mode == "segv" || mode == "thread-first-segv") {
        // A real invalid access: a page that may not be written.
        void *page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return 3;
        *static_cast<volatile int *>(page) = 1;
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "trap") {
        std::raise(SIGTRAP);
    } else if (mode == "bus") {
        std::raise(SIGBUS);
    } else if (mode == "bus-threads") {
        // Several threads fault at once: one report, then the end.
        std::atomic<int> ready {0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&ready] {
                ready.fetch_add(1);
                while (ready.load() < 4) { }
                std::raise(SIGBUS);
            });
        for (auto &t : threads)
            t.join();
    } else if (mode == "thread-first-exit") {
        // Nothing more: the program ends normally.
    } else if (mode == "int") {
        std::raise(SIGINT);
    } else if (mode == "hup-twice") {
        std::raise(SIGHUP);
        std::raise(SIGHUP);
    } else if (mode == "throw") {
        throw std::runtime_error("boom");
    } else {
        return 2;
    }
    log->info("still running");
    log->flush();
    return 0;
}
