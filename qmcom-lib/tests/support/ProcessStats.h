// What a test can see of its own process: threads, CPU time, and waiting for a
// condition without sleeping a fixed time.
#pragma once

#include <chrono>
#include <dirent.h>
#include <sys/resource.h>
#include <thread>

inline int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// User and system CPU time of the whole process, in ms.
inline long CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000L;
}

// True as soon as pred holds, false when it still does not after ms.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 3000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}
