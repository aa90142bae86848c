#include "summo/core/Preferences.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "summo/core/DesktopFolder.h"
#include "summo/core/SummoLog.h"

namespace summo {

namespace {

constexpr size_t kMaxFile = 1 << 20;

// A cursor over the XML text: elements, their text, nothing more.
struct Xml {
    const std::string &s;
    size_t pos = 0;

    void skipSpace() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n'))
            ++pos;
    }
    // Skips declarations, comments and processing instructions.
    bool skipMisc() {
        for (;;) {
            skipSpace();
            if (s.compare(pos, 4, "<!--") == 0) {
                const size_t e = s.find("-->", pos + 4);
                if (e == std::string::npos)
                    return false;
                pos = e + 3;
            } else if (s.compare(pos, 2, "<?") == 0 || s.compare(pos, 2, "<!") == 0) {
                const size_t e = s.find('>', pos);
                if (e == std::string::npos)
                    return false;
                pos = e + 1;
            } else {
                return true;
            }
        }
    }
    // Reads a tag "<name ...>", "</name>" or "<name/>".
    bool tag(std::string &name, bool &closing, bool &empty) {
        if (!skipMisc() || pos >= s.size() || s[pos] != '<')
            return false;
        const size_t e = s.find('>', pos);
        if (e == std::string::npos)
            return false;
        std::string inner = s.substr(pos + 1, e - pos - 1);
        pos = e + 1;
        closing = !inner.empty() && inner[0] == '/';
        empty = !inner.empty() && inner.back() == '/';
        if (closing)
            inner.erase(0, 1);
        if (empty)
            inner.pop_back();
        name = inner.substr(0, inner.find_first_of(" \t\r\n"));
        return !name.empty();
    }
    // Text up to the closing tag of `name`, entities decoded.
    bool text(const std::string &name, std::string &out) {
        const std::string end = "</" + name + ">";
        const size_t e = s.find(end, pos);
        if (e == std::string::npos)
            return false;
        out = decode(s.substr(pos, e - pos));
        pos = e + end.size();
        return true;
    }
    static std::string decode(const std::string &in) {
        std::string out;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] != '&') {
                out += in[i];
                continue;
            }
            const size_t semi = in.find(';', i);
            if (semi == std::string::npos || semi - i > 10) {
                out += in[i];
                continue;
            }
            const std::string ent = in.substr(i + 1, semi - i - 1);
            unsigned long cp = 0;
            bool ok = true;
            if (ent == "amp") cp = '&';
            else if (ent == "lt") cp = '<';
            else if (ent == "gt") cp = '>';
            else if (ent == "quot") cp = '"';
            else if (ent == "apos") cp = '\'';
            else if (ent.size() > 1 && ent[0] == '#') {
                try {
                    cp = ent[1] == 'x' ? std::stoul(ent.substr(2), nullptr, 16) : std::stoul(ent.substr(1));
                } catch (const std::exception &) {
                    ok = false;
                }
                ok = ok && cp > 0 && cp <= 0x10FFFF;
            } else {
                ok = false;
            }
            if (!ok) {
                out += in[i];
                continue;
            }
            // UTF-8 of the code point.
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x800) {
                out += char(0xC0 | (cp >> 6));
                out += char(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += char(0xE0 | (cp >> 12));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            } else {
                out += char(0xF0 | (cp >> 18));
                out += char(0x80 | ((cp >> 12) & 0x3F));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            }
            i = semi;
        }
        return out;
    }
    // Skips one value element whose opening tag has been read, nested
    // containers included (bounded depth).
    bool skipValue(const std::string &name, bool empty, int depth = 0) {
        if (empty)
            return true;
        if (depth > 64)
            return false;
        if (name != "dict" && name != "array") {
            std::string ignored;
            return text(name, ignored);
        }
        for (;;) {
            std::string n;
            bool closing = false, e = false;
            if (!tag(n, closing, e))
                return false;
            if (closing)
                return n == name;
            if (!skipValue(n, e, depth + 1))
                return false;
        }
    }
};

} // namespace

bool parsePlistDictionary(const std::string &s, std::map<std::string, PlistValue> &out) {
    out.clear();
    Xml x{s};
    std::string name;
    bool closing = false, empty = false;
    if (!x.tag(name, closing, empty) || name != "plist" || closing || empty)
        return false;
    if (!x.tag(name, closing, empty) || name != "dict" || closing)
        return false;
    if (empty)
        return true;
    for (;;) {
        if (!x.tag(name, closing, empty)) {
            out.clear();
            return false;
        }
        if (closing)
            return name == "dict";
        std::string key;
        if (name != "key" || empty || !x.text("key", key) || !x.tag(name, closing, empty) || closing) {
            out.clear();
            return false;
        }
        if (name == "true" || name == "false") {
            if (!empty && !x.skipValue(name, false)) {
                out.clear();
                return false;
            }
            out[key] = (name == "true");
        } else if (name == "string" || name == "integer") {
            std::string value;
            if (!empty && !x.text(name, value)) {
                out.clear();
                return false;
            }
            if (name == "string") {
                out[key] = value;
            } else {
                try {
                    out[key] = std::stoll(value);
                } catch (const std::exception &) {
                }
            }
        } else if (!x.skipValue(name, empty)) {
            out.clear();
            return false;
        }
    }
}

bool readPlistDictionary(const std::string &path, std::map<std::string, PlistValue> &out) {
    out.clear();
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxFile)
        return false;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream b;
    b << f.rdbuf();
    const std::string text = b.str();
    if (text.size() > kMaxFile)
        return false;
    if (isBinaryPlist(text))
        return parseBinaryPlistDictionary(text, out);
    return parsePlistDictionary(text, out);
}

bool isBinaryPlist(const std::string &text) { return text.rfind("bplist00", 0) == 0; }

bool parseBinaryPlistDictionary(const std::string &data, std::map<std::string, PlistValue> &out) {
    out.clear();
    if (!isBinaryPlist(data) || data.size() > kMaxFile)
        return false;
    plist_t root = nullptr;
    plist_from_bin(data.data(), uint32_t(data.size()), &root);
    if (root == nullptr)
        return false;
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT)
        return false;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    std::unique_ptr<void, void (*)(void *)> iterOwner(it, std::free);
    while (it != nullptr) {
        char *rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, it, &rawKey, &value);
        if (rawKey == nullptr || value == nullptr) {
            std::free(rawKey);
            break;
        }
        const std::string key(rawKey);
        std::free(rawKey);
        switch (plist_get_node_type(value)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            const char *p = plist_get_string_ptr(value, &length);
            if (p != nullptr)
                out[key] = std::string(p, size_t(length));
            break;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(value, &b);
            out[key] = b != 0;
            break;
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(value, &v);
            out[key] = static_cast<long long>(v);
            break;
        }
        default:
            break; // nested containers and other kinds are skipped
        }
    }
    return true;
}

std::string expandDestination(const std::string &path, const std::string &home) {
    std::string p = path;
    if (p == "~")
        p = home;
    else if (p.rfind("~/", 0) == 0)
        p = home + p.substr(1);
    std::error_code ec;
    if (!p.empty() && p[0] != '/') {
        const auto abs = std::filesystem::absolute(p, ec);
        if (!ec)
            p = abs.string();
    }
    return p;
}

SummoPreferences readPreferences(const std::string &home, const std::string &configHome) {
    std::map<std::string, PlistValue> d;
    const std::string file = home + "/" + kPreferencesFile;
    if (readPlistDictionary(file, d))
        summoLog("preferences read from %s", file.c_str());
    else
        summoLog("no readable preferences at %s: defaults", file.c_str());
    SummoPreferences p;
    if (auto it = d.find("DestPath"); it != d.end() && std::holds_alternative<std::string>(it->second))
        p.destPath = expandDestination(std::get<std::string>(it->second), home);
    else
        p.destPath = desktopFolder(home, configHome);
    if (auto it = d.find("OpenImage"); it != d.end() && std::holds_alternative<bool>(it->second))
        p.openImage = std::get<bool>(it->second);
    if (auto it = d.find("OpenImageFolder"); it != d.end() && std::holds_alternative<bool>(it->second))
        p.openImageFolder = std::get<bool>(it->second);
    return p;
}

} // namespace summo
