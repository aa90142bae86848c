// Helpers of Summo's tests: private folders, programs run without a shell,
// small page images and what real readers make of documents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace summo::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct RunResult {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out; // standard output and standard error
};
// Runs argv[0] (a path or a name found on PATH) with the arguments.
RunResult RunProgram(const std::vector<std::string> &argv);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);
// Names in a folder, sorted.
std::vector<std::string> ListFolder(const std::string &path);

// A page of one value: RGB (bits 24) of (v, 255 - v, v / 2), gray (8) of v,
// or black and white (1) packed, all white when v >= 128 else all black.
std::vector<uint8_t> SolidPixels(int width, int height, int bits, int value);
// The same page as a JPEG file (quality 90, the given dpi).
void WriteSolidJpeg(const std::string &path, int width, int height, int bits, int value, int dpi);

// The RGB value of the middle pixel of each page as pdftoppm draws it.
std::vector<std::vector<int>> PdfPageColours(const std::string &pdf, const std::string &password = "");
// The middle pixel of a PNG file as RGB (empty when it cannot be read).
std::vector<int> PngMiddlePixel(const std::string &png);
// The middle pixel of a PNM/PPM image (P5 or P6).
std::vector<int> MiddlePixel(const std::string &pnm);

} // namespace summo::test
