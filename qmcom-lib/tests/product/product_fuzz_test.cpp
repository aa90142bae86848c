// Drives the configuration reader's fuzz entry with mutated configurations
// (the same entry a libFuzzer build runs).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(ProductFuzz, MutatedConfigurations)
{
    const std::string seed = R"({"printer_info":[{"device_name":"KP-3100DN","series_name":"9346",)"
                             R"("static_size":320,"dynamic_oid":"1.3.6"}],"usb_printer":{"vid_pids":)"
                             R"({"0x34FA":["0x3100","2e2b"]}}})";
    const char tokens[] = "{}[]\":,0x9-. \\u00e9aZ";
    std::mt19937 rng(0x5eed);
    for (int round = 0; round < 3000; ++round) {
        std::string s = seed;
        int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            size_t at = rng() % s.size();
            switch (rng() % 3) {
            case 0:
                s[at] = tokens[rng() % (sizeof tokens - 1)];
                break;
            case 1:
                s.erase(at, 1 + rng() % 8);
                break;
            default:
                s.insert(at, std::string(1 + rng() % 3, tokens[rng() % (sizeof tokens - 1)]));
            }
        }
        ASSERT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size()), 0);
    }
    // Deep nesting must not exhaust the stack.
    std::string deep = "{\"printer_info\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    ASSERT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(deep.data()), deep.size()), 0);
}
