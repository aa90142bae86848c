// Calls startDetached with descriptors among 0-2 closed first, as a program
// started with them closed has them:
//   detached_start_child FDS PROGRAM [ARG...]
// FDS: the digits of the descriptors to close, or "-" for none. Exit status
// (its outputs may be closed): 0 started, 1 refused with "No such file or
// directory", 2 refused otherwise, 64 usage.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/system/process.h"

int main(int argc, char **argv)
{
    if (argc < 3)
        return 64;
    for (const char *fd = argv[1]; *fd; ++fd)
        if (*fd >= '0' && *fd <= '2')
            ::close(*fd - '0');
    std::string error;
    if (platform::system::startDetached(std::vector<std::string>(argv + 2, argv + argc), &error))
        return 0;
    return error == "No such file or directory" ? 1 : 2;
}
