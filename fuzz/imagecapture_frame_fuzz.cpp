// Frames from an image capture host: cut out of the stream in chunks of any
// size, and each request served against a table of stand-in handlers that
// use their records and buffers the way the contract allows. Nothing read
// from the host may crash the reader or the dispatcher.
#include <cstring>

#include "platform/imagecapture/HostBackend.h"
#include "platform/imagecapture/Wire.h"

namespace {

using namespace ica;

ICAError Open(uint32_t, ScannerObjectInfo *info) {
    info->icaObjectInfo = {kICADevice, kICADeviceScanner};
    info->privateData = info;
    return 0;
}
ICAError OpenNet(Dict *params, ScannerObjectInfo *info) { return params && params->is_object() ? Open(0, info) : -50; }
ICAError Close(ScannerObjectInfo *info) { return info ? 0 : -50; }
ICAError GetInfo(const ScannerObjectInfo *parent, uint32_t index, ScannerObjectInfo *out) {
    if (!parent || index > 2)
        return -9907;
    std::memset(out, 0, sizeof *out);
    out->icaObject = 0x9000 + index;
    out->icaObjectInfo = {kICAFile, kICAFileImage};
    return 0;
}
ICAError Read(const ScannerObjectInfo *info, uint32_t, uint8_t *buffer, uint32_t, uint32_t *length) {
    if (!info || !buffer || !length)
        return -50;
    std::memset(buffer, 0xA5, *length);
    return 0;
}
ICAError Message(const ScannerObjectInfo *info, ICD_ScannerSendMessagePB *pb, ICDCompletion done) {
    if (!info || !pb)
        return -50;
    if (pb->message.dataPtr && pb->message.dataSize >= 4 && pb->message.messageType != FourCC("area"))
        std::memset(pb->message.dataPtr, 0, pb->message.dataSize);
    if (done)
        done(pb);
    return 0;
}
ICAError Params(const ScannerObjectInfo *info, ICD_ScannerParamPB *pb) {
    if (!info || !pb || !pb->theDict)
        return -50;
    (*pb->theDict)["device"] = Dict::object();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ICD_ScannerCallbackFunctions table = [] {
        ICD_ScannerCallbackFunctions t{};
        t.scannerOpenUSBDevice = Open;
        t.scannerOpenTCPIPDevice = OpenNet;
        t.scannerCloseDevice = Close;
        t.scannerGetObjectInfo = GetInfo;
        t.scannerReadFileData = Read;
        t.scannerSendMessage = Message;
        t.scannerGetParameters = Params;
        t.scannerSetParameters = Params;
        t.scannerStart = Params;
        return t;
    }();
    RequestDispatcher dispatcher(&table);
    wire::FrameReader reader;
    // Chunk sizes come from the first byte, so splits move with the input.
    const size_t chunk = size ? 1 + data[0] % 61 : 1;
    for (size_t at = 0; at < size; at += chunk) {
        reader.feed(data + at, std::min(chunk, size - at));
        wire::Frame f;
        while (reader.next(f) == wire::FrameReader::Status::Frame)
            if (f.kind == wire::Kind::Request)
                (void)wire::encode({wire::Kind::Reply, f.id, dispatcher.dispatch(f.body)});
    }
    return 0;
}
