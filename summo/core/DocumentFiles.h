// How saved documents reach the destination folder: a name is reserved by
// creating the file exclusively, the document is written in a private
// staging folder beside it and moved onto its name only when complete. A
// document that fails leaves nothing behind, and nothing already in the
// folder is ever overwritten or appended to.
#pragma once

#include <string>

namespace summo {

// Creates path as an empty file only when nothing exists there (no link is
// followed). True when this call created it.
bool reserveFile(const std::string &path);

// A private folder (mode 0700) inside a destination folder, removed with
// everything in it when the object goes.
class StagingFolder {
public:
    explicit StagingFolder(const std::string &destination);
    ~StagingFolder();
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;
    bool ok() const { return !m_path.empty(); }
    // A path inside the folder for a document named like `target`.
    std::string file(const std::string &target) const;

private:
    std::string m_path;
};

// Moves a finished document onto target. With `reserved`, target is our own
// reservation and is replaced; otherwise the move fails when anything exists
// at target. True on success.
bool publishFile(const std::string &staged, const std::string &target, bool reserved);

} // namespace summo
