#include "TestFiles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <png.h>

#include "scannermanager/ImageFileHelpers.h"

extern char **environ;

namespace summo::test {

TempDir::TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/summo-test-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr)
        m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // SUMMO_TEST_KEEP=1 keeps the folders of a run to look at.
    if (!m_path.empty() && std::getenv("SUMMO_TEST_KEEP") == nullptr)
        std::filesystem::remove_all(m_path, ec);
}

RunResult RunProgram(const std::vector<std::string> &args) {
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

bool Exists(const std::string &path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListFolder(const std::string &path) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(path, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> SolidPixels(int width, int height, int bits, int value) {
    if (bits == 24) {
        std::vector<uint8_t> px(size_t(width) * height * 3);
        for (size_t i = 0; i < px.size(); i += 3) {
            px[i] = uint8_t(value);
            px[i + 1] = uint8_t(255 - value);
            px[i + 2] = uint8_t(value / 2);
        }
        return px;
    }
    if (bits == 8)
        return std::vector<uint8_t>(size_t(width) * height, uint8_t(value));
    return std::vector<uint8_t>(size_t((width + 7) / 8) * height, value >= 128 ? 0xFF : 0x00);
}

void WriteSolidJpeg(const std::string &path, int width, int height, int bits, int value, int dpi) {
    std::vector<uint8_t> px = SolidPixels(width, height, bits, value);
    const int row = bits == 24 ? width * 3 : bits == 8 ? width : (width + 7) / 8;
    scannermanager::ImageBuffer im{px.data(), width, height, row, int64_t(px.size()), dpi, bits};
    scannermanager::imageFormat_jpeg_encode_file(path.c_str(), &im, 90);
}

std::vector<int> PngMiddlePixel(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr))
        return {};
    const size_t at = (size_t(image.height / 2) * image.width + image.width / 2) * 3;
    return {px[at], px[at + 1], px[at + 2]};
}

std::vector<int> MiddlePixel(const std::string &pnm) {
    // "P6\n<w> <h>\n255\n" then the pixels.
    std::istringstream s(pnm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    s >> magic >> w >> h >> max;
    s.get();
    const int channels = magic == "P6" ? 3 : 1;
    const size_t at = size_t(s.tellg()) + (size_t(h / 2) * w + w / 2) * channels;
    std::vector<int> out;
    for (int c = 0; c < channels && at + c < pnm.size(); ++c)
        out.push_back(uint8_t(pnm[at + c]));
    return out;
}

std::vector<std::vector<int>> PdfPageColours(const std::string &pdf, const std::string &password) {
    TempDir dir;
    std::vector<std::string> args = {"pdftoppm", "-r", "10"};
    if (!password.empty()) {
        args.push_back("-upw");
        args.push_back(password);
    }
    args.push_back(pdf);
    args.push_back(dir / "p");
    RunProgram(args);
    std::vector<std::vector<int>> out;
    for (const auto &name : ListFolder(dir.path()))
        out.push_back(MiddlePixel(ReadFile(dir / name)));
    return out;
}

} // namespace summo::test
