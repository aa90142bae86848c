// ScannerConfig: what a scanner object is built with besides its platform
// type. lld_open_device uses the defaults; a program or a test that needs
// other values (a device on another TCP port, shorter waits, a scanner
// class of its own) builds one and opens through OpenScanner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ITStream.h"

#include "ScanLLD.h"

namespace swlld {

class IScanner;
struct ScannerConfig;

// Makes the scanner object of a platform type; nullptr for none.
using ScannerMaker = IScanner *(*)(uint8_t platformType, const ScannerConfig &config);

struct ScannerConfig {
    // TCP port of network devices; empty: the device's own (9200).
    std::string networkPort;
    // UDP port of the SLP model-name question to network devices; empty:
    // 427.
    std::string slpPort;
    // After the caller has read one page, how long the data adjustment
    // waits for the next block before it ends the job (three minutes).
    uint32_t pageWaitMs = 180000;
    // Pause between an unlock and the next lock (8 s).
    uint32_t unlockPauseMs = 8000;
    // How long a closing scanner lets a cancelled job end with the device
    // before it cuts the transfers short.
    uint32_t closeGraceMs = 300;
    // Scanners of the base command family: pause between two lock commands
    // on a busy device, and how long they go on before the lock fails (5).
    uint32_t lockPauseMs = 1000;
    uint32_t lockLimitMs = 3000;
    // Transport used instead of a USB or network stream (the scanner classes
    // against bytes of a test's own); null: by the record's connection type.
    std::function<std::unique_ptr<ITStream>()> stream;
    // Scanner class used instead of the engine's own for every platform
    // type (tests of the interface layer); null: by platform type.
    ScannerMaker maker = nullptr;
};

// The configuration lld_open_device builds its scanners with (the defaults
// above until set). A program or a test that reaches the engine only through
// the C interface (the scanner manager's) sets its values here once.
void SetDefaultScannerConfig(const ScannerConfig &config);
ScannerConfig DefaultScannerConfig();

// Creates the scanner for info's platform type under config and opens it;
// as lld_open_device (trace lines, status, handle untouched on failure).
int OpenScanner(const ScannerConfig &config, LLDDeviceInfo *info, LLDHandle *handle);

// The engine's scanner for a platform type; nullptr when it has none.
IScanner *CreateScanner(uint8_t platformType, const ScannerConfig &config);

} // namespace swlld
