#include "summo/core/SummoStrings.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace summo {

namespace {

using Table = std::map<std::string, std::string>;

const Table &English() {
    static const Table t = {
        {"ManualTips", "Turn the pages over and put them back into the feeder, then press the scan button "
                       "on the scanner to scan the other sides."},
        {"Cancel", "Cancel"},
        {"Waiting...", "Waiting..."},
        {"ProgressPrefix", "Scanning: "},
        {"ProgressSuffix", "%"},
        {"Page:", "Page:"},
        {"OK", "OK"},
        {"Summo Canceled", "The scan was cancelled on the scanner."},
        {"ADF_COVER_OPEN_MSG", "The feeder cover is open. Close it and scan again."},
        {"ADF_JAM_MSG", "Paper is jammed in the feeder. Remove it and scan again."},
        {"NON_ENGOUTH_SPACE_MSG", "There is not enough free disk space to scan."},
        {"The destination path specified was not found.", "The destination path specified was not found."},
        {"SCAN_BE_DISABLE_MSG", "Scanning is disabled on this scanner."},
        {"MISS PICK", "The feeder did not pick up the paper. Put the pages back and scan again."},
        {"UNCONNECT", "The scanner cannot be reached or is busy. Check the connection and try again."},
        {"SAVE_FAILED_MSG", "The scanned document could not be saved in the destination folder."},
    };
    return t;
}

const Table &Chinese() {
    static const Table t = {
        {"ManualTips", "请将纸张翻面后放回进纸器，然后按扫描仪上的扫描键扫描另一面。"},
        {"Cancel", "取消"},
        {"Waiting...", "请稍候..."},
        {"ProgressPrefix", "正在扫描："},
        {"ProgressSuffix", "%"},
        {"Page:", "页："},
        {"OK", "好"},
        {"Summo Canceled", "扫描已在扫描仪上取消。"},
        {"ADF_COVER_OPEN_MSG", "进纸器盖板已打开，请关闭后重新扫描。"},
        {"ADF_JAM_MSG", "进纸器卡纸，请取出纸张后重新扫描。"},
        {"NON_ENGOUTH_SPACE_MSG", "磁盘空间不足，无法扫描。"},
        {"The destination path specified was not found.", "找不到指定的目标路径。"},
        {"SCAN_BE_DISABLE_MSG", "此扫描仪已禁用扫描。"},
        {"MISS PICK", "进纸器未能送入纸张，请放回纸张后重新扫描。"},
        {"UNCONNECT", "无法连接扫描仪或扫描仪正忙，请检查连接后重试。"},
        {"SAVE_FAILED_MSG", "无法将扫描的文档保存到目标文件夹。"},
    };
    return t;
}

} // namespace

std::string preferredLanguage() {
    for (const char *var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = std::getenv(var);
        if (v == nullptr || *v == '\0')
            continue;
        std::string s = v;
        s = s.substr(0, s.find(':'));
        s = s.substr(0, s.find('.'));
        if (s == "C" || s == "POSIX" || s.empty())
            continue;
        const std::string lang = s.substr(0, s.find_first_of("_-"));
        if (lang == "zh")
            return (s.find("TW") != std::string::npos || s.find("HK") != std::string::npos ||
                    s.find("Hant") != std::string::npos)
                       ? "zh-Hant"
                       : "zh-Hans";
        return lang;
    }
    return "en";
}

std::string localizedString(const std::string &key, const std::string &language) {
    if (language == "zh-Hans") {
        const Table &t = Chinese();
        if (auto it = t.find(key); it != t.end())
            return it->second;
    }
    const Table &t = English();
    auto it = t.find(key);
    return it == t.end() ? std::string() : it->second;
}

std::string localizedString(const std::string &key) { return localizedString(key, preferredLanguage()); }

std::string messageKeyForResult(int result, bool userCancel) {
    switch (result) {
    case 0: return {};
    case 501: return userCancel ? std::string() : "Summo Canceled";
    case 504: return "ADF_COVER_OPEN_MSG";
    case 506: return "ADF_JAM_MSG";
    case 514: return "NON_ENGOUTH_SPACE_MSG";
    case 515: return "The destination path specified was not found.";
    case 519: return "SCAN_BE_DISABLE_MSG";
    case 520: return "MISS PICK";
    case kSaveFailed: return "SAVE_FAILED_MSG";
    default: return "UNCONNECT";
    }
}

} // namespace summo
