// Texts of the Wi-Fi road of the installer: Chinese source strings, looked up
// in the string tables ("%Text%" marks an inserted value).
#pragma once

namespace installer {

inline constexpr const char *kTextOK = "确定";
inline constexpr const char *kTextPrevious = "上一步";
inline constexpr const char *kTextNext = "下一步";
inline constexpr const char *kTextFinish = "完成";
inline constexpr const char *kTextRefresh = "刷新";
inline constexpr const char *kTextSSID = "网络名称";
inline constexpr const char *kTextPassword = "密码";
inline constexpr const char *kTextShowPassword = "显示密码";
inline constexpr const char *kTextPrintWiFiPage = "打印无线网络信息页";
inline constexpr const char *kTextPortBusy = "打印端口被占用，无法打印无线网络信息页。";
inline constexpr const char *kTextWiFiPageSent = "已将无线网络信息页发送给打印机";
inline constexpr const char *kTextWiFiPageFailed = "无线网络信息页发送失败，请确认打印机已通过USB连接并开机后重试。";
inline constexpr const char *kTextManualTitle = "请输入打印机要连接的无线网络";
inline constexpr const char *kTextListTitle = "请选择打印机要连接的无线网络";
inline constexpr const char *kTextLocation = "请打开定位服务，步骤：系统设置->隐私与安全性->隐私->定位服务。";
inline constexpr const char *kTextGoToSettings = "前往设置";
inline constexpr const char *kTextCancel = "取消";
// Configuration page: the four steps.
inline constexpr const char *kTextStep1 = "连接打印机";
inline constexpr const char *kTextStep2 = "配置无线网络";
inline constexpr const char *kTextStep3 = "安装驱动";
inline constexpr const char *kTextStep4 = "添加打印机";
inline constexpr const char *kTextConfiguring = "正在为打印机配置无线网络，请稍候…";
inline constexpr const char *kTextSearching = "正在网络中查找打印机，剩余%Text%秒…";
// Failure pages.
inline constexpr const char *kTextConfigFailed = "无线网络配置失败，请确认网络名称和密码后重试。";
inline constexpr const char *kTextInterfaceOff = "打印机配置失败，当前打印机网络未开启，无法进行配网。";
inline constexpr const char *kTextUnreachable = "打印机能够成功连接到无线网络，但是此计算机无法与打印机进行通信。";

} // namespace installer
