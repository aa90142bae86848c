#include "platform/imagecapture/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace ica {

namespace {

constexpr size_t kMaxFile = 4u << 20;
constexpr int kMaxDepth = 32;

bool Convert(plist_t node, Dict &out, int depth) {
    if (depth > kMaxDepth)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out = b != 0;
        return true;
    }
    case PLIST_UINT: {
        // Negative integers come back in two's complement.
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        if (v > uint64_t(INT64_MAX))
            out = int64_t(v);
        else
            out = v;
        return true;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        out = v;
        return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char *s = nullptr;
        plist_get_string_val(node, &s);
        out = s ? std::string(s) : std::string();
        std::free(s);
        return true;
    }
    case PLIST_DATA: {
        char *d = nullptr;
        uint64_t n = 0;
        plist_get_data_val(node, &d, &n);
        out = Dict::binary(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(d), reinterpret_cast<uint8_t *>(d) + n));
        std::free(d);
        return true;
    }
    case PLIST_ARRAY: {
        out = Dict::array();
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            Dict item;
            if (!Convert(plist_array_get_item(node, i), item, depth + 1))
                return false;
            out.push_back(std::move(item));
        }
        return true;
    }
    case PLIST_DICT: {
        out = Dict::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key)
                break;
            Dict item;
            const bool ok = Convert(value, item, depth + 1);
            if (ok)
                out[key] = std::move(item);
            std::free(key);
            if (!ok) {
                std::free(it);
                return false;
            }
        }
        std::free(it);
        return true;
    }
    default:
        out = nullptr;
        return true;
    }
}

} // namespace

bool parsePropertyList(const std::string &text, Dict &out) {
    if (text.empty() || text.size() > kMaxFile)
        return false;
    plist_t root = nullptr;
    if (text.compare(0, 6, "bplist") == 0)
        plist_from_bin(text.data(), uint32_t(text.size()), &root);
    else
        plist_from_xml(text.data(), uint32_t(text.size()), &root);
    if (!root)
        return false;
    Dict value;
    const bool ok = Convert(root, value, 0);
    plist_free(root);
    if (ok)
        out = std::move(value);
    return ok;
}

bool readPropertyList(const std::string &path, Dict &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::string text;
    char chunk[65536];
    while (f.read(chunk, sizeof chunk) || f.gcount() > 0) {
        text.append(chunk, size_t(f.gcount()));
        if (text.size() > kMaxFile)
            return false;
    }
    return parsePropertyList(text, out);
}

} // namespace ica
