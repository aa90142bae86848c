// dpkg's locks, taken as a package frontend (apt) takes them: the frontend
// lock "lock-frontend" and the database lock "lock" of the dpkg database,
// write record locks on the whole files. While they are held no apt, no
// PackageKit and no other dpkg can change a package; dpkg itself, started
// with DPKG_FRONTEND_LOCKED=1 after the database lock is let go, works under
// the frontend lock we keep.
#pragma once

#include <string>

namespace uninstaller::removal {

class PackageLock
{
public:
    // Takes both locks of the database in `adminDir` (a path on the system,
    // as /var/lib/dpkg) without waiting. When either is held elsewhere,
    // neither is kept and why() says which and, where the kernel tells,
    // by whom.
    explicit PackageLock(const std::string &adminDir);
    ~PackageLock();
    PackageLock(const PackageLock &) = delete;
    PackageLock &operator=(const PackageLock &) = delete;

    bool held() const { return frontend_ >= 0; }
    const std::string &why() const { return why_; }
    // Lets the database lock go and keeps the frontend lock, for a dpkg run
    // under it (dpkg takes the database lock itself).
    void releaseDatabase();

private:
    int frontend_ = -1;
    int database_ = -1;
    std::string why_;
};

} // namespace uninstaller::removal
