// Test helpers: private folders, whole-file reads and writes, the project
// trees of an installer bundle, and a private temporary folder per process.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "testenv/temp_dir.h"

namespace installer::test {

class TempDir : public kelmar::testenv::TempDir
{
public:
    TempDir()
        : kelmar::testenv::TempDir("instsvc")
    {
    }
};

using kelmar::testenv::readFile;

// Writes the file, making its folders first.
inline void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// The process's own private temporary folder ($TMPDIR), so working copies
// of product.cfg and PPDs never meet those of other test programs.
inline const TempDir &privateTmpDir()
{
    static TempDir dir;
    static bool set = (setenv("TMPDIR", dir.path().c_str(), 1), true);
    (void)set;
    return dir;
}

// A PPD of the printers: device id with the given MDL, page sizes Letter
// and A4 (default A4), and the scanner-driver mark when asked.
inline std::string ppdText(const std::string &mdl, const std::string &nickName, bool scannerDriver,
    bool markBeforeDeviceID = true)
{
    std::string mark = scannerDriver ? "*APICADriver: True\n" : "";
    return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n*PCFileName: \"KELMAR.PPD\"\n*Manufacturer: \"Kelmar\"\n"
           "*Product: \"(" + mdl + ")\"\n*ModelName: \"" + nickName + "\"\n*ShortNickName: \"" + nickName + "\"\n"
           "*NickName: \"" + nickName + "\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
           "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
           "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
        + (markBeforeDeviceID ? mark : "") + "*1284DeviceID: \"MFG:Kelmar;MDL:" + mdl + ";CMD:PJL,PCL;\"\n"
        + (markBeforeDeviceID ? "" : mark)
        + "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: A4\n"
          "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
          "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageSize\n"
          "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: A4\n"
          "*PageRegion Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
          "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
          "*DefaultImageableArea: A4\n*ImageableArea Letter/US Letter: \"18 36 594 756\"\n"
          "*ImageableArea A4/A4: \"18 36 577 806\"\n*DefaultPaperDimension: A4\n"
          "*PaperDimension Letter/US Letter: \"612 792\"\n*PaperDimension A4/A4: \"595 842\"\n";
}

inline std::string productCfg(const std::string &deviceName, const std::string &series, int supportWifi)
{
    return "{\"printer_info\":[{\"device_name\":\"" + deviceName + "\",\"series_name\":\"" + series
        + "\",\"supportWifi\":" + std::to_string(supportWifi) + "}],\"usb_printer\":{\"vid_pids\":{\"0x34fa\":[\"0x3190\"]}}}";
}

inline const char *kProjectCfg = "Library/Printers/Kelmar/Agents/ProductModules/product.cfg";

#ifdef KELMAR_INSTALL_QUEUES_TESTING
// An install.sh for tests: `body` stands for the driver's part; then the
// queues asked for are made by the queue step (kelmar-install-queues-testing,
// the PPDs of the resource folder's projects, the CUPS of the environment)
// as install.sh makes them with kelmar-install-queues.
inline std::string installScriptText(const std::string &resources, const std::string &body = "")
{
    return "#!/bin/sh\n" + body + "\nwhile [ $# -gt 0 ] && [ \"$1\" != --queue ]; do shift; done\n"
        + "[ $# -eq 0 ] && exit 0\nKELMAR_TEST_PROJECTS='" + resources + "/Projects' exec '"
        + KELMAR_INSTALL_QUEUES_TESTING + "' \"$@\"\n";
}
#endif

} // namespace installer::test
