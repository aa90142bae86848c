// One page file offered to the host: its path and the object-info record
// the host reads (type 'file', subtype 'imag').
#pragma once

#include <memory>
#include <string>

#include "platform/imagecapture/ICADevices.h"

namespace foxglove {

class ScannedImage {
public:
    // Null when the file does not exist.
    static std::unique_ptr<ScannedImage> create(const std::string &filePath, void *device, uint32_t width,
                                                uint32_t height);
    const std::string &filePath() const { return m_filePath; }
    const ica::ScannerObjectInfo &objectInfo() const { return m_objectInfo; }
    ica::ICAObject icaObject() const { return m_objectInfo.icaObject; }
    void setIcaObject(ica::ICAObject object) { m_objectInfo.icaObject = object; }

private:
    std::string m_filePath;
    ica::ScannerObjectInfo m_objectInfo{};
};

// Local time as "%Y:%m:%d %H:%M:%S" into a 20-byte field, or
// "0000:00:00 00:00:00" when no text is made.
void formatCreationDate(char (&out)[20], time_t when);

} // namespace foxglove
