#include "platform/log/log.h"

#include "platform/paths/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

namespace platform::log {

namespace {

// Calls the application's hook for every message.
class HookFormatter : public spdlog::formatter
{
public:
    explicit HookFormatter(Formatter hook, bool endOfLine = true)
        : hook_(std::move(hook))
        , endOfLine_(endOfLine)
    {
    }

    void format(const spdlog::details::log_msg &msg, spdlog::memory_buf_t &dest) override
    {
        Record r {msg.level, msg.time, static_cast<std::uint64_t>(msg.thread_id),
            std::string_view(msg.logger_name.data(), msg.logger_name.size()),
            std::string_view(msg.payload.data(), msg.payload.size()),
            msg.source.filename ? std::string_view(msg.source.filename) : std::string_view(),
            msg.source.funcname ? std::string_view(msg.source.funcname) : std::string_view(), msg.source.line};
        std::string line = hook_(r);
        dest.append(line.data(), line.data() + line.size());
        if (endOfLine_)
            dest.push_back('\n');
    }

    std::unique_ptr<spdlog::formatter> clone() const override
    {
        return std::make_unique<HookFormatter>(hook_, endOfLine_);
    }

private:
    Formatter hook_;
    bool endOfLine_;
};

std::string localStamp(std::chrono::system_clock::time_point t, const char *dateFmt, const char *msSep)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long frac = static_cast<long>(ms % 1000);
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    std::tm tm {};
    localtime_r(&secs, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, dateFmt, &tm);
    return std::string(buf, n) + msSep + fmt::format("{:03d}", frac);
}

// "<base> yyyy-MM-dd--HH-mm-ss-SSS[_n].log" → (stamp, n); false for other names.
bool parseLogName(const std::string &name, const std::string &base, std::string &stamp, unsigned &n)
{
    const std::string prefix = base + " ";
    const std::string suffix = ".log";
    if (name.size() < prefix.size() + suffix.size() + 24 || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string mid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    stamp = mid.substr(0, 24);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        bool dash = i == 4 || i == 7 || i == 10 || i == 11 || i == 14 || i == 17 || i == 20;
        if (dash ? stamp[i] != '-' : !digit)
            return false;
    }
    n = 0;
    if (mid.size() == 24)
        return true;
    if (mid[24] != '_' || mid.size() > 24 + 1 + 9 || mid.size() == 25)
        return false;
    for (std::size_t i = 25; i < mid.size(); ++i) {
        if (mid[i] < '0' || mid[i] > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(mid[i] - '0');
    }
    return true;
}

// The creation time written in a file name's stamp (local time).
std::chrono::system_clock::time_point stampTime(const std::string &stamp)
{
    std::tm tm {};
    tm.tm_year = std::atoi(stamp.substr(0, 4).c_str()) - 1900;
    tm.tm_mon = std::atoi(stamp.substr(5, 2).c_str()) - 1;
    tm.tm_mday = std::atoi(stamp.substr(8, 2).c_str());
    tm.tm_hour = std::atoi(stamp.substr(12, 2).c_str());
    tm.tm_min = std::atoi(stamp.substr(15, 2).c_str());
    tm.tm_sec = std::atoi(stamp.substr(18, 2).c_str());
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(std::atoi(stamp.substr(21).c_str()));
}

void makeFolders(const std::string &folder)
{
    std::string partial;
    std::size_t i = 0;
    while (i <= folder.size()) {
        std::size_t j = folder.find('/', i);
        if (j == std::string::npos)
            j = folder.size();
        partial = folder.substr(0, j);
        if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw spdlog::spdlog_ex("cannot create log folder " + partial, errno);
        i = j + 1;
    }
}

} // namespace

struct RollingFileSink::Impl
{
    struct File
    {
        std::string stamp;
        unsigned n;
        std::string name;
        bool operator<(const File &o) const { return stamp != o.stamp ? stamp < o.stamp : n < o.n; }
    };

    RollingOptions opt;
    mutable std::mutex mutex;
    std::unique_ptr<spdlog::formatter> formatter;
    spdlog::level::level_enum level = spdlog::level::trace;
    int fd = -1;
    std::string current;
    std::size_t size = 0;
    std::chrono::system_clock::time_point created;

    std::chrono::system_clock::time_point clockNow() const
    {
        return opt.clock ? opt.clock() : std::chrono::system_clock::now();
    }

    std::vector<File> scan() const
    {
        std::vector<File> out;
        // The folder is ours; its listing is bounded by what we keep.
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(opt.folder, ec)) {
            File f;
            f.name = e.path().filename().string();
            if (parseLogName(f.name, opt.baseName, f.stamp, f.n))
                out.push_back(std::move(f));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    void prune()
    {
        if (opt.maxFiles == 0)
            return;
        auto files = scan();
        for (std::size_t i = 0; i + opt.maxFiles < files.size(); ++i) {
            std::string p = opt.folder + "/" + files[i].name;
            if (p != current)
                ::unlink(p.c_str());
        }
    }

    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void openNew()
    {
        closeFile();
        auto now = clockNow();
        std::string stamp = localStamp(now, "%Y-%m-%d--%H-%M-%S", "-");
        // Several files in one millisecond take rising suffixes; never reuse a
        // suffix freed by pruning, or a newer file would sort as the oldest.
        unsigned first = 0;
        for (const auto &f : scan())
            if (f.stamp == stamp)
                first = std::max(first, f.n + 1);
        for (unsigned n = first; n < first + 1000; ++n) {
            std::string name = opt.baseName + " " + stamp + (n ? "_" + std::to_string(n) : std::string()) + ".log";
            std::string path = opt.folder + "/" + name;
            int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (f >= 0) {
                fd = f;
                current = path;
                size = 0;
                created = now;
                prune();
                return;
            }
            if (errno != EEXIST)
                throw spdlog::spdlog_ex("cannot open log file " + path, errno);
        }
        throw spdlog::spdlog_ex("cannot find a free log file name in " + opt.folder);
    }

    // Reuse the newest file when it is neither full nor too old.
    void openInitial()
    {
        auto files = scan();
        if (!files.empty()) {
            const File &f = files.back();
            std::string path = opt.folder + "/" + f.name;
            struct stat st;
            auto age = clockNow() - stampTime(f.stamp);
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                && static_cast<std::size_t>(st.st_size) < opt.maxFileSize && age >= std::chrono::seconds(0)
                && age < opt.period) {
                int fdr = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
                if (fdr >= 0) {
                    fd = fdr;
                    current = path;
                    size = static_cast<std::size_t>(st.st_size);
                    created = stampTime(f.stamp);
                    prune();
                    return;
                }
            }
        }
        openNew();
    }

    void write(const char *data, std::size_t len)
    {
        auto now = clockNow();
        bool tooOld = now - created >= opt.period || now < created;
        bool tooBig = size > 0 && size + len > opt.maxFileSize;
        if (fd < 0 || tooOld || tooBig)
            openNew();
        while (len > 0) {
            ssize_t w = ::write(fd, data, len);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throw spdlog::spdlog_ex("cannot write log file " + current, errno);
            }
            data += w;
            len -= static_cast<std::size_t>(w);
            size += static_cast<std::size_t>(w);
        }
    }
};

RollingFileSink::RollingFileSink(RollingOptions options)
    : impl_(std::make_unique<Impl>())
{
    if (options.baseName.empty())
        throw spdlog::spdlog_ex("rolling log needs a base name");
    options.baseName = platform::safeFileName(options.baseName);
    if (options.period <= std::chrono::seconds(0))
        options.period = std::chrono::seconds(86400);
    if (options.maxFileSize == 0)
        options.maxFileSize = 100u * 1024 * 1024;
    impl_->opt = std::move(options);
    impl_->formatter = std::make_unique<HookFormatter>(defaultFormat);
    makeFolders(impl_->opt.folder);
    impl_->openInitial();
}

RollingFileSink::~RollingFileSink() { impl_->closeFile(); }

void RollingFileSink::log(const spdlog::details::log_msg &msg)
{
    std::lock_guard lock(impl_->mutex);
    spdlog::memory_buf_t buf;
    impl_->formatter->format(msg, buf);
    impl_->write(buf.data(), buf.size());
}

void RollingFileSink::flush()
{
    // Lines go straight to the file with write(2); nothing is buffered here.
}

void RollingFileSink::set_pattern(const std::string &pattern)
{
    std::lock_guard lock(impl_->mutex);
    impl_->formatter = std::make_unique<spdlog::pattern_formatter>(pattern);
}

void RollingFileSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter)
{
    std::lock_guard lock(impl_->mutex);
    impl_->formatter = std::move(formatter);
}

std::string RollingFileSink::currentFile() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->current;
}

std::vector<std::string> RollingFileSink::files() const
{
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> out;
    for (const auto &f : impl_->scan())
        out.push_back(impl_->opt.folder + "/" + f.name);
    return out;
}

void RollingFileSink::rollNow()
{
    std::lock_guard lock(impl_->mutex);
    impl_->openNew();
}

std::shared_ptr<RollingFileSink> makeRollingFileSink(RollingOptions options)
{
    return std::make_shared<RollingFileSink>(std::move(options));
}

std::string defaultFormat(const Record &r)
{
    auto lv = spdlog::level::to_string_view(r.level);
    return localStamp(r.time, "%Y-%m-%d %H:%M:%S", ".") + " [" + std::string(lv.data(), lv.size()) + "] "
        + std::string(r.message);
}

void setFormatter(spdlog::sinks::sink &sink, Formatter formatter)
{
    // syslog ends its entries itself.
    bool endOfLine = dynamic_cast<spdlog::sinks::syslog_sink_mt *>(&sink) == nullptr
        && dynamic_cast<spdlog::sinks::syslog_sink_st *>(&sink) == nullptr;
    sink.set_formatter(
        std::make_unique<HookFormatter>(formatter ? std::move(formatter) : Formatter(defaultFormat), endOfLine));
}

std::shared_ptr<spdlog::sinks::sink> makeOsSink(std::string ident)
{
    auto sink = std::make_shared<spdlog::sinks::syslog_sink_mt>(std::move(ident), LOG_PID, LOG_USER, true);
    // syslog stamps its own entries and ends them: the message alone, no end of line.
    sink->set_formatter(std::make_unique<HookFormatter>([](const Record &r) { return std::string(r.message); }, false));
    return sink;
}

void systemLogNotice(std::string_view text)
{
    std::string s(text);
    ::syslog(LOG_NOTICE, "%s", s.c_str());
}

std::string defaultLogFolder(std::string_view appName)
{
    std::string base;
    if (const char *x = std::getenv("XDG_STATE_HOME"); x && *x == '/') {
        base = x;
    } else {
        std::string home;
        if (const char *h = std::getenv("HOME"); h && *h == '/')
            home = h;
        else if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
        else
            home = platform::userTempDir();
        base = home + "/.local/state";
    }
    return base + "/kelmar/" + platform::safeFileName(appName) + "/logs";
}

namespace {

struct Facility
{
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::logger> logger;
    Facility()
    {
        logger = std::make_shared<spdlog::logger>("kelmar", dist);
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
    }
};

Facility &theFacility()
{
    static Facility f;
    return f;
}

} // namespace

std::shared_ptr<spdlog::logger> facility() { return theFacility().logger; }

void addSink(std::shared_ptr<spdlog::sinks::sink> sink) { theFacility().dist->add_sink(std::move(sink)); }

void removeSink(const std::shared_ptr<spdlog::sinks::sink> &sink) { theFacility().dist->remove_sink(sink); }

void removeAllSinks() { theFacility().dist->set_sinks({}); }

void setLevel(Level level) { theFacility().logger->set_level(level); }

} // namespace platform::log
