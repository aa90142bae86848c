// The queue step for the installer's page tests, as their stand-in
// install.sh runs it: the same work as kelmar-install-queues, with the
// layout of the test's resource folder (KELMAR_TEST_PROJECTS,
// KELMAR_TEST_PPD_FOLDER) and the caller's environment (the test's cupsd).
#include <cstdlib>
#include <iostream>

#include "installer/Queues/QueueMaker.h"

int main(int argc, char **argv)
{
    installer::queues::Layout layout;
    const char *projects = std::getenv("KELMAR_TEST_PROJECTS");
    const char *folder = std::getenv("KELMAR_TEST_PPD_FOLDER");
    layout.projects = projects ? projects : "";
    layout.ppdFolder = folder ? folder : "";
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return installer::queues::makeQueues(layout, arguments, std::cout, std::cerr);
}
