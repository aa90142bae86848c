#include "support/LogSecrets.h"

#include "acl/QMSecretKeys.h"
#include "qmcom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace logsecrets {
namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& Secrets()
{
    static std::vector<std::string> secrets;
    return secrets;
}

// "41 01 7A ..." as the library's hex dump writes the first bytes.
std::string HexOf(const std::string& bytes, size_t count)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size() && i < count; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
        out += b;
    }
    return out;
}

class Scan : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override
    {
        char tmpl[] = "/tmp/qmcom-logscan-XXXXXX";
        if (const char* d = mkdtemp(tmpl)) {
            m_dir = d;
            m_path = m_dir + "/top.log";
        }
        // The library's own defaults are secrets too.
        for (const auto& entry : QMSecretKeys::FallbackCredentials())
            if (entry.version == 4) {
                Register(entry.auth);
                Register(entry.priv);
            }
    }
    void OnTestStart(const ::testing::TestInfo&) override
    {
        // Tests that log elsewhere set their own file; each test starts logging here again.
        if (!m_path.empty()) TL_SetLogFile(m_path.c_str(), 255, 0);
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        if (m_path.empty()) return;
        TL_SetLogFile(nullptr, 0, 0);
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string log = text.str();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        std::lock_guard<std::mutex> g(Lock());
        int found = 0;
        for (const std::string& s : Secrets()) {
            bool raw = log.find(s) != std::string::npos;
            bool hex = s.size() >= 8 && log.find(HexOf(s, 8)) != std::string::npos;
            if (!raw && !hex) continue;
            std::fprintf(stderr, "log scan: a registered secret (%zu bytes, starting %.2s...) is in the log%s\n",
                         s.size(), s.c_str(), hex ? " as hex" : "");
            ++found;
        }
        std::fprintf(stderr, "log scan: %zu bytes of log, %zu secrets, %d found\n", log.size(), Secrets().size(),
                     found);
        if (found) {
            std::fflush(nullptr);
            std::_Exit(1);
        }
    }

    std::string m_dir, m_path;
};

struct Install {
    Install() { ::testing::UnitTest::GetInstance()->listeners().Append(new Scan); }
} install;

}  // namespace

void Register(const std::string& secret)
{
    if (secret.size() < 4) return;  // too short to tell from other text
    std::lock_guard<std::mutex> g(Lock());
    for (const std::string& s : Secrets())
        if (s == secret) return;
    Secrets().push_back(secret);
}

}  // namespace logsecrets
