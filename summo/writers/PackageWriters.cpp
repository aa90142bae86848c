#include "summo/writers/PackageWriters.h"

namespace summo {

namespace {

// Begin, every page, finish; the writer drops its folder on any failure.
template <class Writer>
int WriteAll(const std::string &outputPath, const std::vector<ImageFormat_struct> &pages, int (Writer::*begin)(),
             int (Writer::*add)(const ImageFormat_struct &), int (Writer::*finish)(const std::string &)) {
    Writer w;
    if (int r = (w.*begin)(); r != 0)
        return r;
    for (const auto &p : pages)
        if (int r = (w.*add)(p); r != 0)
            return r;
    return (w.*finish)(outputPath);
}

} // namespace

int writeOfd(const std::string &outputPath, const std::vector<ImageFormat_struct> &pages) {
    return WriteAll(outputPath, pages, &OfdWriter::ofdBegin, &OfdWriter::ofdAddPage, &OfdWriter::ofdFinish);
}

int writeXps(const std::string &outputPath, const std::vector<ImageFormat_struct> &pages) {
    return WriteAll(outputPath, pages, &XpsWriter::xpsBegin, &XpsWriter::xpsAddPage, &XpsWriter::xpsFinish);
}

} // namespace summo
