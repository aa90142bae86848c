// A private temporary folder per test, removed at the end.
#pragma once

#include <fstream>
#include <string>

#include "testenv/temp_dir.h"

namespace qmc::test {

class TempDir : public kelmar::testenv::TempDir
{
public:
    TempDir()
        : kelmar::testenv::TempDir("qmcom-fw")
    {
    }
};

using kelmar::testenv::readFile;

inline void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace qmc::test
