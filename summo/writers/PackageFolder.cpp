#include "summo/writers/PackageFolder.h"

#include <filesystem>

#include "platform/paths/paths.h"
#include "scannermanager/ImageFileHelpers.h"

namespace summo {

int PackageFolder::open(const char *prefix) {
    drop();
    try {
        m_path = platform::makePrivateDir(prefix);
    } catch (const std::exception &) {
        return -1;
    }
    return 0;
}

void PackageFolder::drop() {
    if (!m_path.empty())
        scannermanager::removeTree(m_path.c_str());
    m_path.clear();
}

int PackageFolder::zipInto(const std::string &outputPath) {
    if (m_path.empty())
        return -1;
    std::error_code ec;
    const std::string archive = std::filesystem::absolute(outputPath, ec).string();
    const int r = ec ? -1 : scannermanager::zipFolder(archive.c_str(), m_path.c_str());
    drop();
    return r;
}

} // namespace summo
