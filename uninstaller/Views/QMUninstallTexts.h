// The uninstaller's texts: Chinese source strings, looked up in the string
// tables ("%Text%" marks an inserted value).
#pragma once

namespace uninstaller {

inline constexpr const char *kTextTitle = "卸载打印机驱动";
inline constexpr const char *kTextColumn = "已安装的打印机";
inline constexpr const char *kTextDelete = "删除";
inline constexpr const char *kTextDeleteAll = "全部删除";
inline constexpr const char *kTextOK = "确定";
inline constexpr const char *kTextCancel = "取消";
inline constexpr const char *kTextContinue = "继续卸载";
inline constexpr const char *kTextFinish = "完成";
inline constexpr const char *kTextQuit = "您确定要退出驱动卸载向导吗？";
inline constexpr const char *kTextDeleted = "打印机驱动%Text%卸载成功。";
inline constexpr const char *kTextPrinting = "%Text%打印机正在打印，请完成打印后再卸载驱动。";
inline constexpr const char *kTextScanning = "扫描程序正在使用中，无法执行卸载。";
inline constexpr const char *kTextDone = "恭喜，您已成功卸载驱动，感谢您的使用。";
// Texts of what the system reports beyond the busy texts.
inline constexpr const char *kTextChecking = "正在检查打印机状态…";
inline constexpr const char *kTextDeleting = "正在删除打印机…";
inline constexpr const char *kTextRemoving = "正在卸载驱动，请稍候…";
inline constexpr const char *kTextListFailed = "无法读取打印机列表：%Text%";
inline constexpr const char *kTextNothingRemoved = "无法读取打印机列表，未删除任何内容：%Text%";
inline constexpr const char *kTextJobsUnknown = "无法确认打印机是否正在打印，请稍后再试：%Text%";
inline constexpr const char *kTextDeleteFailed = "打印机驱动卸载失败：%Text%";
inline constexpr const char *kTextScriptFailed = "卸载失败：%Text%";
inline constexpr const char *kTextQueuesLeft
    = "以下打印机未能删除，驱动暂未卸载：%Text%"
      "\n请稍后再次点击“全部删除”，或在系统的打印机设置中删除这些打印机后再试。";
inline constexpr const char *kTextPackagesBusy
    = "系统正在安装或更新软件，暂时无法卸载驱动，未做任何更改。请在其完成后再试。\n%Text%";
inline constexpr const char *kTextDoneWithWarnings = "驱动已卸载，但有以下问题：";

} // namespace uninstaller
