#include "product/TLProductSet.h"

#include "log/CFTrace.h"
#include "log/TLLogger.h"
#include "util/QMFunc.h"

// RapidJSON 1.1 offsets its empty (null) parse stack before growing it, which
// clang's pointer-overflow check reports on every parse; its iterator
// comparisons predate C++20's reversed operators.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wambiguous-reversed-operator"
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr size_t kMaxModelName = 128;
constexpr size_t kMaxOID = 128;
constexpr size_t kMaxPath = 2048;

// The product.cfg keys of each StatusType, in StatusType order.
const char *const kSizeKeys[kProductStatusTypes] = {"static_size",         "dynamic_size",
                                                     "clr600dpi_size",      "clr600_1200dpi_size",
                                                     "clr2400dpi_size",     "audit_size"};
const char *const kOidKeys[kProductStatusTypes] = {"static_oid",         "dynamic_oid",
                                                   "clr600dpi_oid",      "clr600_1200dpi_oid",
                                                   "clr2400dpi_oid",     "audit_oid"};

// Folder of the running program, without its trailing separator; empty when unknown.
std::string ProgramFolder()
{
    char path[1025];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    std::string s(path);
    size_t cut = s.find_last_of("/\\");
    if (cut != std::string::npos)
        s.erase(cut);
    return s;
}

// Copies at most n characters and a terminator (n + 1 bytes).
void CopyText(char *dst, size_t n, const char *src)
{
    size_t len = strnlen(src, n);
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// Whole file into a zero-terminated QMCOM_Alloc block. Only regular files
// are read: a folder or a device opens but has no length to read.
QMCOMError ReadConfigFile(const char *path, uint32_t &size, char *&data)
{
    size = 0;
    data = nullptr;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return QM_OpenFileFailed;
    return QMFunc::ReadDataFromFile(path, size, data);
}

void Remove(std::string &s, const char *word)
{
    const size_t n = std::strlen(word);
    for (size_t at = s.find(word); at != std::string::npos; at = s.find(word))
        s.erase(at, n);
}

} // namespace

TLProductSet::~TLProductSet()
{
    ClearModels();
}

TLProductSet &TLProductSet::GetInstance()
{
    static TLProductSet instance;
    return instance;
}

void TLProductSet::ClearModels()
{
    for (TLProductCfg_st *m : models_)
        QMCOM_Free(m);
    models_.clear();
}

uint32_t TLProductSet::HexStrToUInt16(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0xFFFFFFFFu;

    std::string copy;
    for (const char *p = text; *p != '\0' && copy.size() < 25; ++p)
        if (*p != ' ')
            copy += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));

    size_t prefix = copy.find("0x");
    if (prefix != std::string::npos)
        copy.erase(0, prefix + 2);
    if (copy.empty() || copy.size() > 4)
        return 0xFFFFFFFFu;

    uint32_t value = 0;
    for (char c : copy) {
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<uint32_t>(c - 'a' + 10);
        else
            return 0xFFFFFFFFu;
    }
    return value;
}

void TLProductSet::FilterModelName(char *name)
{
    if (name == nullptr)
        return;
    std::string key;
    for (const char *p = name; *p != '\0' && key.size() < kMaxModelName; ++p) {
        if (std::strchr(" ()-_~", *p) == nullptr)
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    // Removing one occurrence can join another; each search starts over.
    Remove(key, "orvane");
    Remove(key, "series");
    std::memcpy(name, key.c_str(), key.size() + 1);
}

bool TLProductSet::IsPlainSeriesName(const char *name)
{
    if (name == nullptr || *name == '\0')
        return false;
    for (const char *p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_' && c != '-')
            return false;
    }
    return true;
}

QMCOMError TLProductSet::ParseProductJson(const char *configuration, const char *moduleFolder, bool force)
{
    QMCOMError result = QM_Success;
    TLLoggerRef logger;
    CFTraceEnum trace(logger.get(), "ParseProductJson", &result);
    trace.call("ProductCfg: %s, ModulePath: %s, Force: %d", configuration ? configuration : "(null)",
               moduleFolder ? moduleFolder : "(null)", force ? 1 : 0);
    CAutoLock guard(lock_);

    if (!force && !models_.empty())
        return result;

    const std::string programFolder = ProgramFolder();
    std::string path = (configuration == nullptr || *configuration == '\0')
                           ? programFolder + "/product.cfg"
                           : std::string(configuration);
    if (path.size() > kMaxPath)
        path.resize(kMaxPath);

    // A configuration that names an existing file is read from it; any other
    // text is taken as the JSON itself.
    char *fileText = nullptr;
    const char *text = configuration;
    if (access(path.c_str(), F_OK) == 0) {
        uint32_t size = 0;
        QMCOMError rc = ReadConfigFile(path.c_str(), size, fileText);
        if (rc != QM_Success) {
            trace.error("ReadDataFromFile", "File: %s, Error: %s", path.c_str(), QMFunc::GetErrorStr(rc));
            return result = rc;
        }
        trace.info("ProductJson: %s", fileText);
        text = fileText;
    } else if (configuration == nullptr || *configuration == '\0') {
        // No argument and no default file: nothing to read.
        return result = QM_NullPointer;
    }

    std::string folder = (moduleFolder == nullptr || *moduleFolder == '\0') ? programFolder + "/product_modules"
                                                                            : std::string(moduleFolder);
    if (folder.size() > kMaxPath)
        folder.resize(kMaxPath);

    // Standard JSON; parsed without recursion so that deep nesting cannot
    // exhaust the stack.
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(text);
    QMCOM_Free(fileText);
    if (doc.HasParseError() || !doc.IsObject())
        return result = QM_ParseJsonFailed;

    // Vendors and their product ids.
    vids_.clear();
    auto usb = doc.FindMember("usb_printer");
    if (usb != doc.MemberEnd() && usb->value.IsObject()) {
        auto vp = usb->value.FindMember("vid_pids");
        if (vp != usb->value.MemberEnd() && vp->value.IsObject()) {
            for (auto m = vp->value.MemberBegin(); m != vp->value.MemberEnd(); ++m) {
                uint32_t vid = HexStrToUInt16(m->name.GetString());
                if (vid == 0xFFFFFFFFu)
                    continue;
                std::unique_ptr<VEC_PID> &list = vids_[static_cast<uint16_t>(vid)];
                if (!list) {
                    list.reset(new (std::nothrow) VEC_PID());
                    if (!list) {
                        trace.error("new", "Class: VEC_PID");
                        vids_.erase(static_cast<uint16_t>(vid));
                        result = QM_OutOfMemory;
                        break;
                    }
                }
                if (!m->value.IsArray())
                    continue;
                for (const auto &e : m->value.GetArray()) {
                    if (!e.IsString())
                        continue;
                    uint32_t pid = HexStrToUInt16(e.GetString());
                    if (pid != 0xFFFFFFFFu)
                        list->push_back(static_cast<uint16_t>(pid));
                }
            }
        }
    }

    // Models, in file order.
    auto info = doc.FindMember("printer_info");
    if (info == doc.MemberEnd() || !info->value.IsArray())
        return result = QM_ParseJsonFailed;

    // The new list is built aside: a text without one usable model leaves the
    // models already loaded in place instead of an empty set.
    std::vector<TLProductCfg_st *> fresh;
    for (const auto &e : info->value.GetArray()) {
        if (!e.IsObject())
            continue;
        auto dn = e.FindMember("device_name");
        auto sn = e.FindMember("series_name");
        if (dn == e.MemberEnd() || !dn->value.IsString() || sn == e.MemberEnd() || !sn->value.IsString())
            continue;

        // The series name becomes part of a library path: plain names only.
        const char *series = sn->value.GetString();
        if (!IsPlainSeriesName(series) || std::strlen(series) != sn->value.GetStringLength()) {
            trace.error("series_name", "DeviceName: %s, SeriesName: %s, Error: not a plain name",
                        dn->value.GetString(), series);
            result = QM_ParseJsonFailed;
            continue;
        }

        auto *rec = static_cast<TLProductCfg_st *>(QMCOM_Alloc(sizeof(TLProductCfg_st)));
        if (rec == nullptr) {
            trace.error("QMCOM_Alloc", "Size: %u", static_cast<unsigned>(sizeof(TLProductCfg_st)));
            result = QM_OutOfMemory;
            break;
        }
        CopyText(rec->ModelName, kMaxModelName, dn->value.GetString());
        FilterModelName(rec->ModelName);
        std::snprintf(rec->ModuleFile, sizeof rec->ModuleFile, "%s/libmodule_%s.so", folder.c_str(), series);

        for (int t = 0; t < kProductStatusTypes; ++t) {
            auto size = e.FindMember(kSizeKeys[t]);
            if (size != e.MemberEnd() && size->value.IsInt())
                rec->Status[t].Size = static_cast<uint32_t>(size->value.GetInt());
            auto oid = e.FindMember(kOidKeys[t]);
            if (oid != e.MemberEnd() && oid->value.IsString())
                CopyText(rec->Status[t].OID, kMaxOID, oid->value.GetString());
        }
        fresh.push_back(rec);
        trace.info("ModelName: %s, ModuleFile: %s", rec->ModelName, rec->ModuleFile);
    }

    if (fresh.empty())
        return result = QM_ParseJsonFailed;
    ClearModels();
    models_.swap(fresh);
    return result;
}

const TLProductCfg_st *TLProductSet::FindModel(const char *modelName) const
{
    char key[kMaxModelName + 1];
    CopyText(key, kMaxModelName, modelName != nullptr ? modelName : "");
    FilterModelName(key);
    for (const TLProductCfg_st *m : models_)
        if (std::strcmp(m->ModelName, key) == 0)
            return m;
    return nullptr;
}

std::string TLProductSet::GetModuleFile(const char *modelName)
{
    CAutoLock guard(lock_);
    const TLProductCfg_st *m = FindModel(modelName);
    return m != nullptr ? std::string(m->ModuleFile) : std::string();
}

std::string TLProductSet::GetStatusOID(const char *modelName, StatusType status)
{
    CAutoLock guard(lock_);
    if (status >= static_cast<StatusType>(kProductStatusTypes))
        return {};
    const TLProductCfg_st *m = FindModel(modelName);
    return m != nullptr ? std::string(m->Status[status].OID) : std::string();
}

uint32_t TLProductSet::GetStatusSize(const char *modelName, StatusType status)
{
    CAutoLock guard(lock_);
    if (status >= static_cast<StatusType>(kProductStatusTypes))
        return 0;
    const TLProductCfg_st *m = FindModel(modelName);
    return m != nullptr ? m->Status[status].Size : 0;
}

bool TLProductSet::IsSupportedPrinter(uint16_t vid, uint16_t pid)
{
    // A missing default file simply leaves the built-in vendors in charge.
    ParseProductJson(nullptr, nullptr, false);

    CAutoLock guard(lock_);
    const VIDPIDMap &table = vids_.empty() ? TLDefVIDPIDSet::GetInstance().Table() : vids_;
    auto it = table.find(vid);
    if (it == table.end())
        return false;
    if (!it->second || it->second->empty())
        return true;
    for (uint16_t p : *it->second)
        if (p == pid)
            return true;
    return false;
}

TLDefVIDPIDSet::TLDefVIDPIDSet()
{
    for (uint16_t vid : {0x1F01, 0x2E2B, 0x2E07, 0xFE30, 0x3EB8})
        vids_.emplace(vid, nullptr);
}

TLDefVIDPIDSet &TLDefVIDPIDSet::GetInstance()
{
    static TLDefVIDPIDSet instance;
    return instance;
}
