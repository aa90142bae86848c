// For tests: sets fs.protected_regular for the test's duration and puts the
// value found back. Such a test runs alone (kelmar_test SERIAL).
#pragma once

#include <fstream>
#include <string>

namespace platform::testing {

class ProtectedRegular
{
public:
    explicit ProtectedRegular(int value)
    {
        std::ifstream in(kFile);
        if (!(in >> m_saved))
            return;
        m_ok = Write(value);
    }
    ~ProtectedRegular()
    {
        if (m_ok)
            Write(m_saved);
    }
    ProtectedRegular(const ProtectedRegular &) = delete;
    ProtectedRegular &operator=(const ProtectedRegular &) = delete;
    // False when the machine does not let the test change it.
    bool ok() const { return m_ok; }

private:
    static constexpr const char *kFile = "/proc/sys/fs/protected_regular";
    static bool Write(int value)
    {
        std::ofstream out(kFile);
        out << value << '\n';
        out.flush();
        return bool(out);
    }
    int m_saved = 0;
    bool m_ok = false;
};

} // namespace platform::testing
