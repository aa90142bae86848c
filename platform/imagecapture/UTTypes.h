// Uniform type identifiers of the image formats the host and the module
// name in requests, and the file name extension each prefers.
#pragma once

#include <string>

namespace ica {

extern const char *const kICUTTypeRaw; // the host's raw image file (112-byte header, then rows)
extern const char *const kUTTypeTIFF;
extern const char *const kUTTypeBMP;
extern const char *const kUTTypeJPEG;
extern const char *const kUTTypePNG;

// "tiff", "bmp", "jpeg", "png", "ica"; empty for a type without one.
std::string preferredFilenameExtension(const std::string &uti);

} // namespace ica
