#include "platform/imagecapture/UTTypes.h"

#include <cstring>

namespace ica {

const char *const kICUTTypeRaw = "com.kelmar.ica.raw-image";
const char *const kUTTypeTIFF = "public.tiff";
const char *const kUTTypeBMP = "com.microsoft.bmp";
const char *const kUTTypeJPEG = "public.jpeg";
const char *const kUTTypePNG = "public.png";

std::string preferredFilenameExtension(const std::string &uti) {
    static const struct {
        const char *const *uti;
        const char *extension;
    } kTable[] = {{&kUTTypeTIFF, "tiff"}, {&kUTTypeBMP, "bmp"}, {&kUTTypeJPEG, "jpeg"},
                  {&kUTTypePNG, "png"},   {&kICUTTypeRaw, "ica"}};
    for (const auto &row : kTable)
        if (uti == *row.uti)
            return row.extension;
    return {};
}

} // namespace ica
