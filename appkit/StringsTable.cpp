#include "appkit/StringsTable.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qm {

namespace {

void appendUtf8(std::string &out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 (given byte order) to UTF-8; false on an odd length or a lone surrogate.
bool utf16ToUtf8(std::string_view in, bool bigEndian, std::string &out)
{
    if (in.size() % 2 != 0)
        return false;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto a = static_cast<std::uint8_t>(in[i]), b = static_cast<std::uint8_t>(in[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 0; i < in.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= in.size())
                return false;
            std::uint32_t lo = unit(i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF)
                return false;
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            appendUtf8(out, u);
        }
    }
    return true;
}

bool validUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<std::uint8_t>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<std::uint8_t>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

class Parser
{
public:
    explicit Parser(std::string_view text)
        : s_(text)
    {
    }

    std::optional<StringsTable> run(std::string *error)
    {
        StringsTable table;
        for (;;) {
            if (!skipSpace())
                return fail(error);
            if (pos_ >= s_.size())
                break;
            std::string key, value;
            if (!readString(key) || !skipSpace())
                return fail(error);
            if (peek() == ';') {
                ++pos_;
                table.insert_or_assign(key, key);
                continue;
            }
            if (peek() != '=') {
                msg_ = "expected '=' or ';'";
                return fail(error);
            }
            ++pos_;
            if (!skipSpace() || !readString(value) || !skipSpace())
                return fail(error);
            if (peek() != ';') {
                msg_ = "expected ';'";
                return fail(error);
            }
            ++pos_;
            table.insert_or_assign(std::move(key), std::move(value));
        }
        return table;
    }

private:
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    std::optional<StringsTable> fail(std::string *error)
    {
        if (error) {
            std::size_t line = 1;
            for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i)
                line += s_[i] == '\n';
            std::ostringstream os;
            os << "line " << line << ": " << (msg_.empty() ? "syntax error" : msg_);
            *error = os.str();
        }
        return std::nullopt;
    }

    // Skips blanks and comments; false on an unterminated comment.
    bool skipSpace()
    {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (s_.compare(pos_, 2, "//") == 0) {
                while (pos_ < s_.size() && s_[pos_] != '\n')
                    ++pos_;
            } else if (s_.compare(pos_, 2, "/*") == 0) {
                std::size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    msg_ = "unterminated comment";
                    return false;
                }
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    static bool unquotedChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
            || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\U"; -1 when malformed.
    long readHex4()
    {
        if (pos_ + 4 > s_.size())
            return -1;
        long v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hexValue(s_[pos_ + k]);
            if (h < 0)
                return -1;
            v = v * 16 + h;
        }
        pos_ += 4;
        return v;
    }

    bool readString(std::string &out)
    {
        if (peek() != '"') {
            std::size_t start = pos_;
            while (pos_ < s_.size() && unquotedChar(s_[pos_]))
                ++pos_;
            if (pos_ == start) {
                msg_ = "expected a string";
                return false;
            }
            out.assign(s_.substr(start, pos_ - start));
            return true;
        }
        ++pos_;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size())
                break;
            char e = s_[pos_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'U':
            case 'u': {
                long cp = readHex4();
                if (cp < 0) {
                    msg_ = "bad \\U escape";
                    return false;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    long lo = -1;
                    if (s_.compare(pos_, 2, "\\U") == 0 || s_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        lo = readHex4();
                    }
                    if (lo < 0xDC00 || lo > 0xDFFF) {
                        msg_ = "lone surrogate in \\U escape";
                        return false;
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    msg_ = "lone surrogate in \\U escape";
                    return false;
                }
                if (cp == 0) {
                    msg_ = "NUL in string";
                    return false;
                }
                appendUtf8(out, static_cast<std::uint32_t>(cp));
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    // Up to three octal digits.
                    int v = e - '0';
                    for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
                        v = v * 8 + (s_[pos_++] - '0');
                    if (v == 0 || v > 0x7F) {
                        msg_ = "bad octal escape";
                        return false;
                    }
                    out += static_cast<char>(v);
                } else {
                    // \\, \", \' and any other character stand for themselves.
                    out += e;
                }
            }
        }
        msg_ = "unterminated string";
        return false;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string msg_;
};

} // namespace

std::optional<StringsTable> parseStrings(std::string_view bytes, std::string *error)
{
    std::string converted;
    std::string_view text = bytes;
    if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFF
        && static_cast<std::uint8_t>(bytes[1]) == 0xFE) {
        if (!utf16ToUtf8(bytes.substr(2), false, converted)) {
            if (error)
                *error = "invalid UTF-16 text";
            return std::nullopt;
        }
        text = converted;
    } else if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFE
        && static_cast<std::uint8_t>(bytes[1]) == 0xFF) {
        if (!utf16ToUtf8(bytes.substr(2), true, converted)) {
            if (error)
                *error = "invalid UTF-16 text";
            return std::nullopt;
        }
        text = converted;
    } else {
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
            text = bytes.substr(3);
        if (!validUtf8(text)) {
            if (error)
                *error = "invalid UTF-8 text";
            return std::nullopt;
        }
    }
    if (text.find('\0') != std::string_view::npos) {
        if (error)
            *error = "NUL byte in text";
        return std::nullopt;
    }
    return Parser(text).run(error);
}

std::optional<StringsTable> readStringsFile(const std::string &path, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot open " + path;
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMaxStringsFileSize) {
            if (error)
                *error = path + " is too large";
            return std::nullopt;
        }
    }
    if (in.bad()) {
        if (error)
            *error = "cannot read " + path;
        return std::nullopt;
    }
    return parseStrings(bytes, error);
}

} // namespace qm
