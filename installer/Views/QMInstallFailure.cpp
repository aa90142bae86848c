#include "installer/Views/QMInstallFailure.h"

#include "appkit/QMLocalized.h"
#include "platform/privilege/privilege.h"

namespace installer {

namespace {

constexpr const char *kTextNoAgent = "无法请求管理员权限：当前会话中没有身份验证代理。请在桌面会话中运行安装工具，"
                                     "或启动身份验证代理（polkit）后重试。";
constexpr const char *kTextNotAuthorised
    = "未获得管理员权限：此用户不能以管理员身份安装驱动。请使用管理员账户重试，或联系系统管理员。";
constexpr const char *kTextListUnreadable = "无法读取打印机列表，未添加打印机：%Text%";

} // namespace

InstallFailure installFailureOf(const ScriptError &error)
{
    switch (error.errorNumber) {
    case platform::privilege::kUserCancelled:
        return InstallFailure::cancelled;
    case platform::privilege::kNoAuthenticationAgent:
        return InstallFailure::noAuthenticationAgent;
    case platform::privilege::kNotAuthorised:
        return InstallFailure::notAuthorised;
    default:
        return InstallFailure::scriptFailed;
    }
}

bool installFailureTold(InstallFailure kind)
{
    return kind == InstallFailure::noAuthenticationAgent || kind == InstallFailure::notAuthorised
        || kind == InstallFailure::queueListUnreadable;
}

QString installFailureText(const InstallFailureInfo &failure)
{
    switch (failure.kind) {
    case InstallFailure::noAuthenticationAgent:
        return QString::fromStdString(qm::localized(kTextNoAgent));
    case InstallFailure::notAuthorised:
        return QString::fromStdString(qm::localized(kTextNotAuthorised));
    case InstallFailure::queueListUnreadable:
        return QString::fromStdString(qm::formatText(qm::localized(kTextListUnreadable), {failure.detail}));
    default:
        return {};
    }
}

} // namespace installer
