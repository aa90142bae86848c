// Small fixtures of the product configuration tests: a private folder and files in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testenv/temp_dir.h"

class TempDir : public kelmar::testenv::TempDir {
public:
    TempDir()
        : kelmar::testenv::TempDir("kelmar-product")
    {
    }

    std::string write(const std::string &name, const std::string &content) const
    {
        std::string p = path() + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
