// Runs the decoders' fuzz entry over seeded random blobs (the same entry a
// libFuzzer build drives), with ids and texts biased toward the edge values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(ModuleFuzz, RandomBlobsDecodeToValidJson)
{
    std::mt19937 rng(0x9346);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> in(1 + 392 + (round % 3 == 0 ? round % 17 : 0));
        for (auto &v : in)
            v = static_cast<uint8_t>(byte(rng));
        in[0] = static_cast<uint8_t>(round % 8);
        if (round % 5 == 0) {
            // Plausible status ids (some in the named table) and small arguments.
            for (int s = 0; s < 20; ++s) {
                uint8_t *slot = in.data() + 1 + 74 + 8 * s;
                slot[3] = (round + s) % 3 ? 0x30 : 0x80;
                slot[2] = 0x10;
                slot[1] = 0x20;
                slot[0] = static_cast<uint8_t>(0x29 + (s % 9));
            }
        }
        ASSERT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0);
    }
    // Short inputs are ignored, never read past.
    for (size_t n = 0; n < 400; n += 7) {
        std::vector<uint8_t> in(n, 0xFF);
        if (n)
            in[0] = 1;
        ASSERT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0);
    }
}
