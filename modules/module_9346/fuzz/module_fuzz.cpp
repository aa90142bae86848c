// Fuzz entry for the status decoders: byte 0 picks the kind, the rest is the
// blob. The blob sits in a heap block of exactly its size, so a read past it
// is caught by AddressSanitizer; every text must be valid JSON (and UTF-8).
#include "../tests/module_loader.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static LoadedModule mod;
    if (!mod.complete()) {
        std::fprintf(stderr, "module not loaded: %s\n", mod.error.c_str());
        std::abort();
    }
    if (size < 1)
        return 0;
    PRINTER_INFO_TYPE kind = data[0] % 4;
    const uint8_t *blob = data + 1;
    size_t blobSize = size - 1;

    // The library never hands over less than the module's size.
    int need = mod.get_size(kind);
    if (need > 0 && blobSize < static_cast<size_t>(need))
        return 0;
    if (need > 0)
        blobSize = static_cast<size_t>(need);

    PRINTER_CONFIG_st cfg;
    std::memset(&cfg, 0xC3, sizeof cfg); // colour letters without a terminating zero
    int rc = 0;
    bool got = false;
    std::string text = mod.decode(kind, blob, blobSize, rc, got, (data[0] & 4) ? &cfg : nullptr);
    if (got) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            std::fprintf(stderr, "invalid JSON: %s\n", text.c_str());
            std::abort();
        }
    }
    return 0;
}
