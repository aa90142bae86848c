// The private folder a package is built in: made 0700 under the user's
// temporary folder and removed when the document ends, written or not.
#pragma once

#include <string>

namespace summo {

class PackageFolder {
public:
    PackageFolder() = default;
    PackageFolder(const PackageFolder &) = delete;
    PackageFolder &operator=(const PackageFolder &) = delete;
    ~PackageFolder() { drop(); }

    // Drops any folder held, then makes a new one; 0 or -1.
    int open(const char *prefix);
    void drop();
    // Zips the tree into outputPath (made absolute first: zip runs inside
    // the folder), then drops the folder; 0 or -1.
    int zipInto(const std::string &outputPath);

    const std::string &path() const { return m_path; }
    bool empty() const { return m_path.empty(); }

private:
    std::string m_path;
};

} // namespace summo
