// A program of the build tree that another user can run, wherever the
// checkout lies. A test that starts a program as another user cannot rely on
// the build tree being open to that user: a checkout in root's home (0700)
// keeps the programs and the libraries their RUNPATH names from everyone else.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelmar::testenv {

struct RunnableCopy
{
    std::string program; // the copy, mode 0755
    std::string libraryPath; // for LD_LIBRARY_PATH: the build's shared libraries
};

// Copies `program` to <folder>/bin and the build's shared libraries
// ($KELMAR_BUILD_DIR/lib/*.so) to <folder>/lib, every folder 0755; a file
// already there is kept (a copy that runs cannot be written over). Run the
// copy with LD_LIBRARY_PATH=libraryPath: its RUNPATH still names the build.
// Throws std::filesystem::filesystem_error when a copy fails.
inline RunnableCopy runnableCopy(const std::string &program, const std::string &folder)
{
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(folder) / "bin", lib = fs::path(folder) / "lib";
    fs::create_directories(bin);
    fs::create_directories(lib);
    for (const fs::path &dir : {fs::path(folder), bin, lib})
        ::chmod(dir.c_str(), 0755);
    const fs::path copy = bin / fs::path(program).filename();
    fs::copy_file(program, copy, fs::copy_options::skip_existing);
    ::chmod(copy.c_str(), 0755);
    if (const char *build = std::getenv("KELMAR_BUILD_DIR"))
        for (const auto &entry : fs::directory_iterator(fs::path(build) / "lib"))
            if (entry.is_regular_file() && entry.path().extension() == ".so") {
                const fs::path to = lib / entry.path().filename();
                fs::copy_file(entry.path(), to, fs::copy_options::skip_existing);
                ::chmod(to.c_str(), 0644);
            }
    return {copy.string(), lib.string()};
}

} // namespace kelmar::testenv
