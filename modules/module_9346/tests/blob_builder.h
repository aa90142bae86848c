// Builds a status blob byte by byte from hex written out in the test.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct BlobBuilder {
    std::vector<unsigned char> bytes;

    explicit BlobBuilder(size_t size, unsigned char fill = 0) : bytes(size, fill) {}

    // "56 31 2E" -> bytes at offset; throws when the hex runs past the blob.
    BlobBuilder &put(size_t offset, const std::string &hex)
    {
        size_t pos = offset;
        for (size_t i = 0; i < hex.size();) {
            if (hex[i] == ' ') {
                ++i;
                continue;
            }
            if (pos >= bytes.size() || i + 1 >= hex.size())
                throw std::out_of_range("hex past blob");
            bytes[pos++] = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            i += 2;
        }
        return *this;
    }

    BlobBuilder &fill(size_t offset, size_t count, unsigned char value)
    {
        if (offset + count > bytes.size())
            throw std::out_of_range("fill past blob");
        for (size_t i = 0; i < count; ++i)
            bytes[offset + i] = value;
        return *this;
    }

    const unsigned char *data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};
