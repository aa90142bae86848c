// A second process for the lock tests. It prints one line once it has done
// its part and keeps it up until its standard input closes.
//   lock_peer hold PATH [BYTE] takes the lock file (or byte BYTE of the device
//                              file PATH) without waiting: "held" or "busy"
//   lock_peer listen URI ID    a scanner manager's listener: "listen <result>"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scannermanager/FileLocker.h"
#include "scannermanager/ScannerManager.h"

using namespace scannermanager;

namespace {
void WaitForEof() {
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
}
} // namespace

int main(int argc, char **argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "hold") == 0) {
        FileLocker lock(argv[2], argc == 4 ? std::atoi(argv[3]) : -1);
        std::printf("%s\n", lock.tryLock() == 0 ? "held" : "busy");
        std::fflush(stdout);
        WaitForEof();
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "listen") == 0) {
        ScannerManager manager;
        int r = manager.init(argv[2], argv[3]);
        if (r == 0)
            r = manager.startInterruptThread([](void *, ScanInterruptPara *) {}, nullptr);
        std::printf("listen %d\n", r);
        std::fflush(stdout);
        WaitForEof();
        return 0;
    }
    std::fprintf(stderr, "usage: lock_peer hold PATH [BYTE] | listen URI ID\n");
    return 2;
}
