// Host side of the callback table: each request names a slot and the
// objects by their handles; the host's records of those objects live here,
// as the image capture service keeps them, and go to the slot by pointer.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/imagecapture/HostBackend.h"
#include "platform/log/log.h"

namespace ica {

namespace {

constexpr uint32_t kMaxReadLength = 16u << 20;
constexpr uint32_t kMaxMessageData = 1u << 20;

bool GetU32(const Dict &d, const char *key, uint32_t &out) {
    auto it = d.find(key);
    if (it == d.end() || !it->is_number_integer())
        return false;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v > UINT32_MAX)
            return false;
        out = uint32_t(v);
        return true;
    }
    const int64_t v = it->get<int64_t>();
    if (v < 0 || v > int64_t(UINT32_MAX))
        return false;
    out = uint32_t(v);
    return true;
}

std::string Text(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

} // namespace

Dict recordToDict(const ScannerObjectInfo &info) {
    return Dict{{"object", info.icaObject},
                {"type", info.icaObjectInfo.objectType},
                {"subtype", info.icaObjectInfo.objectSubtype},
                {"uniqueID", info.uniqueID},
                {"guid", info.uniqueIDFireWire},
                {"thumbnailSize", info.thumbnailSize},
                {"dataSize", info.dataSize},
                {"dataWidth", info.dataWidth},
                {"dataHeight", info.dataHeight},
                {"name", Text(info.name, sizeof info.name)},
                {"creationDate", Text(info.creationDate, sizeof info.creationDate)},
                {"flags", info.flags},
                {"tag", info.tag}};
}

struct RequestDispatcher::Records {
    std::map<ICAObject, std::unique_ptr<ScannerObjectInfo>> byHandle;
    std::vector<ICAObject> closed; // erased once no request is running
};

RequestDispatcher::RequestDispatcher(ICD_ScannerCallbackFunctions *table) : m_table(table), m_records(new Records) {}
RequestDispatcher::~RequestDispatcher() { delete m_records; }
size_t RequestDispatcher::recordCount() const { return m_records->byHandle.size(); }
ScannerObjectInfo *RequestDispatcher::record(ICAObject handle) const {
    auto it = m_records->byHandle.find(handle);
    return it == m_records->byHandle.end() ? nullptr : it->second.get();
}

Dict RequestDispatcher::dispatch(const Dict &request) {
    ++m_depth;
    Dict reply;
    try {
        reply = serve(request);
    } catch (const std::exception &e) {
        // A request whose values the handlers cannot take (a text that is
        // not UTF-8, a value of another type than its key's) fails alone.
        reply = Dict{{"result", kICAParamErr}};
        platform::log::systemLogNotice(std::string("image capture request refused: ") + e.what());
    }
    if (--m_depth == 0) {
        for (ICAObject h : m_records->closed)
            m_records->byHandle.erase(h);
        m_records->closed.clear();
    }
    return reply;
}

Dict RequestDispatcher::serve(const Dict &request) {
    Dict reply = Dict::object();
    auto &records = m_records->byHandle;
    auto recordOf = [&](const Dict &r) -> ScannerObjectInfo * {
        uint32_t h = 0;
        if (!GetU32(r, "object", h))
            return nullptr;
        auto it = records.find(h);
        return it == records.end() ? nullptr : it->second.get();
    };
    auto dictOf = [](const Dict &r) {
        auto it = r.find("dict");
        return (it != r.end() && it->is_object()) ? *it : Dict::object();
    };
    // Opens: a fresh record with a new handle, kept when the slot accepts.
    auto open = [&](auto call) {
        auto info = std::make_unique<ScannerObjectInfo>();
        std::memset(info.get(), 0, sizeof *info);
        info->icaObject = newHandle();
        const ICAError r = call(info.get());
        reply["result"] = r;
        if (r == kICANoErr) {
            reply["object"] = info->icaObject;
            reply["info"] = recordToDict(*info);
            records[info->icaObject] = std::move(info);
        }
    };
    auto paramCall = [&](ICAError (*fn)(const ScannerObjectInfo *, ICD_ScannerParamPB *)) {
        Dict d = dictOf(request);
        ICD_ScannerParamPB pb{};
        ScannerObjectInfo *info = recordOf(request);
        pb.object = info ? info->icaObject : 0;
        pb.theDict = request.contains("dict") ? &d : nullptr;
        const ICAError r = fn(info, &pb);
        reply["result"] = r;
        reply["err"] = pb.header.err;
        if (pb.theDict)
            reply["dict"] = std::move(d);
    };

    uint32_t slot = 0;
    ICD_ScannerCallbackFunctions &t = *m_table;
    const bool known = GetU32(request, "slot", slot);
    reply["result"] = kICAParamErr;
    if (!known) {
        // not a request at all
    } else if (slot == 0 && t.scannerOpenUSBDevice) {
        uint32_t location = 0;
        if (GetU32(request, "location", location))
            open([&](ScannerObjectInfo *i) { return t.scannerOpenUSBDevice(location, i); });
    } else if (slot == 2 && t.scannerCloseDevice) {
        ScannerObjectInfo *info = recordOf(request);
        void *device = info ? info->privateData : nullptr;
        reply["result"] = t.scannerCloseDevice(info);
        // The device record and the records of its images go with the device.
        if (info) {
            m_records->closed.push_back(info->icaObject);
            for (auto &[h, r] : records)
                if (device && r->privateData == device)
                    m_records->closed.push_back(h);
        }
    } else if (slot == 3 && t.scannerPeriodicTask) {
        reply["result"] = t.scannerPeriodicTask(recordOf(request));
    } else if (slot == 4 && t.scannerGetObjectInfo) {
        uint32_t index = 0;
        if (GetU32(request, "index", index)) {
            ScannerObjectInfo out{};
            const ICAError r = t.scannerGetObjectInfo(recordOf(request), index, &out);
            reply["result"] = r;
            if (r == kICANoErr) {
                reply["info"] = recordToDict(out);
                // The host keeps the image's record to name it in later requests.
                auto it = records.find(out.icaObject);
                if (out.icaObject != 0 && (it == records.end() || it->second->icaObjectInfo.objectType == kICAFile))
                    records[out.icaObject] = std::make_unique<ScannerObjectInfo>(out);
            }
        }
    } else if (slot == 5 && t.scannerCleanup) {
        ICD_ScannerParamPB pb{};
        reply["result"] = t.scannerCleanup(&pb);
    } else if (slot == 8 && t.scannerReadFileData) {
        uint32_t offset = 0, length = 0, dataType = 0;
        GetU32(request, "dataType", dataType);
        if (GetU32(request, "offset", offset) && GetU32(request, "length", length) && length <= kMaxReadLength) {
            std::vector<uint8_t> buffer(length);
            uint32_t got = length;
            const ICAError r = t.scannerReadFileData(recordOf(request), dataType, buffer.data(), offset, &got);
            reply["result"] = r;
            if (r == kICANoErr) {
                buffer.resize(std::min(got, length));
                reply["data"] = Dict::binary(std::move(buffer));
            }
        }
    } else if (slot == 10 && t.scannerSendMessage) {
        uint32_t type = 0, dataSize = 0;
        // The message type says what its data is: the overview area is a
        // dictionary, every other message carries bytes.
        const bool typed = GetU32(request, "type", type);
        const bool dictMessage = typed && type == FourCC("area");
        auto data = request.find("data");
        const bool hasData = !dictMessage && data != request.end() && data->is_binary();
        if (!GetU32(request, "dataSize", dataSize))
            dataSize = hasData ? uint32_t(data->get_binary().size()) : 0;
        if (typed && (dictMessage || dataSize <= kMaxMessageData)) {
            std::vector<uint8_t> buffer(dictMessage ? 0 : dataSize);
            const size_t given = hasData ? std::min<size_t>(buffer.size(), data->get_binary().size()) : 0;
            if (given > 0)
                std::memcpy(buffer.data(), data->get_binary().data(), given);
            Dict messageDict = dictOf(request);
            ICD_ScannerSendMessagePB pb{};
            ScannerObjectInfo *info = recordOf(request);
            pb.object = info ? info->icaObject : 0;
            pb.message.messageType = type;
            pb.message.dataSize = dataSize;
            pb.message.dataPtr = dictMessage ? static_cast<void *>(&messageDict)
                                             : (buffer.empty() ? nullptr : buffer.data());
            static thread_local bool completed;
            completed = false;
            const ICAError r =
                t.scannerSendMessage(info, &pb, [](ICD_ScannerSendMessagePB *) { completed = true; });
            reply["result"] = r;
            // Copies: the packed record's fields are not aligned for a reference.
            reply["err"] = ICAError(pb.header.err);
            reply["status"] = int32_t(pb.result);
            reply["value"] = uint32_t(pb.message.dataType);
            reply["completed"] = completed;
            if (!dictMessage)
                reply["data"] = Dict::binary(std::move(buffer));
        }
    } else if (slot == 11 && t.scannerAddPropertiesToCFDictionary) {
        Dict d = Dict::object();
        reply["result"] = t.scannerAddPropertiesToCFDictionary(recordOf(request), &d);
        reply["dict"] = std::move(d);
    } else if (slot == 13 && t.scannerOpenFWDevice) {
        uint64_t guid = 0;
        auto g = request.find("guid");
        if (g != request.end() && g->is_number_unsigned())
            guid = g->get<uint64_t>();
        auto p = request.find("path");
        const std::string path = (p != request.end() && p->is_string()) ? p->get<std::string>() : std::string();
        open([&](ScannerObjectInfo *i) { return t.scannerOpenFWDevice(guid, path.c_str(), i); });
    } else if (slot == 14 && t.scannerOpenSession) {
        paramCall(t.scannerOpenSession);
    } else if (slot == 15 && t.scannerCloseSession) {
        paramCall(t.scannerCloseSession);
    } else if (slot == 17 && t.scannerGetParameters) {
        paramCall(t.scannerGetParameters);
    } else if (slot == 18 && t.scannerSetParameters) {
        paramCall(t.scannerSetParameters);
    } else if (slot == 19 && t.scannerStatus) {
        ICD_ScannerParamPB pb{};
        reply["result"] = t.scannerStatus(&pb);
    } else if (slot == 20 && t.scannerStart) {
        paramCall(t.scannerStart);
    } else if (slot == 22 && t.scannerOpenTCPIPDevice) {
        auto p = request.find("params");
        if (p != request.end() && p->is_object()) {
            Dict params = *p;
            open([&](ScannerObjectInfo *i) { return t.scannerOpenTCPIPDevice(&params, i); });
        }
    }

    return reply;
}

} // namespace ica
