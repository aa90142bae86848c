#include "ScannedImage.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

namespace foxglove {

void formatCreationDate(char (&out)[20], time_t when) {
    std::memset(out, 0, sizeof out);
    tm local{};
    if (!localtime_r(&when, &local) || std::strftime(out, sizeof out, "%Y:%m:%d %H:%M:%S", &local) != 19)
        std::memcpy(out, "0000:00:00 00:00:00", 19);
}

std::unique_ptr<ScannedImage> ScannedImage::create(const std::string &filePath, void *device, uint32_t width,
                                                   uint32_t height) {
    struct stat st{};
    if (::stat(filePath.c_str(), &st) != 0)
        return nullptr;
    std::unique_ptr<ScannedImage> image(new ScannedImage);
    image->m_filePath = filePath;
    ica::ScannerObjectInfo &info = image->m_objectInfo;
    info.icaObjectInfo = {ica::kICAFile, ica::kICAFileImage};
    info.privateData = device;
    info.dataSize = uint32_t(uint64_t(st.st_size) & 0xFFFFFFFFu);
    info.dataWidth = width;
    info.dataHeight = height;
    const size_t slash = filePath.rfind('/');
    const std::string name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    std::memcpy(info.name, name.data(), std::min(name.size(), sizeof info.name - 1));
    formatCreationDate(info.creationDate, st.st_ctime);
    return image;
}

} // namespace foxglove
