// The status rules: one dynamic-status reply turned into toner levels, one
// message (or a closed window) and the decision that the job is over.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "appkit/QMUtility.h"
#include "lookout/QMPrinter.h"
#include "platform/json/bounded_json.h"

namespace lookout {

namespace {

constexpr const char *kReady = "0x10100002";
constexpr const char *kSleep = "0x10100003";
constexpr const char *kClose = "0x10100004";
constexpr const char *kBusy1 = "0x10101005";
constexpr const char *kBusy2 = "0x10101006";
constexpr const char *kCancelling = "0x10101007";
constexpr const char *kNotReady = "0x30100066";
// Title of the disconnected message when the application has no text for it.
constexpr const char *kDisconnectedTitle = "Printers are disconnected";

std::string idOf(const Json &entry)
{
    if (!entry.is_object())
        return {};
    auto it = entry.find("status_id");
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> argOf(const Json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    auto it = entry.find("arg1");
    if (it == entry.end() || it->is_null())
        return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

bool isStateID(const std::string &id) { return id.size() == 10 && id.starts_with("0x10"); }

std::string withGif(std::string name)
{
    if (!name.empty() && !name.ends_with(".gif"))
        name += ".gif";
    return name;
}

Json member(const Json &object, const char *key)
{
    if (!object.is_object())
        return Json();
    auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

} // namespace

int64_t integerValue(const Json &value)
{
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<int64_t>(d) : 0;
    }
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        // As a text's integer value: leading blanks, a sign, then digits.
        const std::string &s = value.get_ref<const std::string &>();
        std::size_t i = s.find_first_not_of(" \t\n");
        if (i == std::string::npos)
            return 0;
        bool negative = false;
        if (s[i] == '+' || s[i] == '-')
            negative = s[i++] == '-';
        int64_t n = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            if (n > (INT64_MAX - 9) / 10)
                return negative ? INT64_MIN : INT64_MAX;
            n = n * 10 + (s[i] - '0');
        }
        return negative ? -n : n;
    }
    return 0;
}

std::string hexadecimaString(const qmc::Bytes &bytes)
{
    std::string text = "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 4 == 0)
            text += ' ';
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text + "}";
}

std::vector<Json> sortStatusList(const Json &list)
{
    std::vector<Json> sorted;
    if (list.is_array())
        sorted.assign(list.begin(), list.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json &a, const Json &b) {
        const double sa = member(a, "seq").is_number() ? member(a, "seq").get<double>() : 0;
        const double sb = member(b, "seq").is_number() ? member(b, "seq").get<double>() : 0;
        if (sa != sb)
            return sa < sb;
        return idOf(a) < idOf(b);
    });
    return sorted;
}

std::vector<Json> ignoreStatusID(std::vector<Json> list, const IdList &ignore)
{
    std::vector<Json> kept;
    for (auto &entry : list) {
        const std::string id = idOf(entry);
        if (std::find(ignore.begin(), ignore.end(), id) != ignore.end()) {
            spdlog::warn("忽略处理：{}", id);
            continue;
        }
        kept.push_back(std::move(entry));
    }
    return kept;
}

std::vector<std::string> filterOutInvalid(std::vector<Json> &list, const StatusTable &table)
{
    std::vector<std::string> show;
    std::vector<Json> kept;
    for (auto &entry : list) {
        const std::string id = idOf(entry);
        if (isStateID(id)) {
            kept.push_back(std::move(entry));
            continue;
        }
        auto title = table.find(id + "_title");
        if (title != table.end() && qm::isSafe(title->second)) {
            show.push_back(id);
            kept.push_back(std::move(entry));
        }
    }
    list = std::move(kept);
    return show;
}

int specialHandlingTypeBy(const std::string &id)
{
    if (id == "0x30103009" || id == "0x3010300D")
        return 1;
    if (id == "0x3010300A" || id == "0x3010300E")
        return 2;
    if (id == "0x3010300B" || id == "0x30103010")
        return 3;
    if (id == "0x3010300C" || id == "0x30103011")
        return 4;
    return 0;
}

std::string replacePlaceholder(const std::string &help, const std::string &replacement)
{
    for (const char *placeholder : {"%Text%", "%@", "%txeT%", "@%"}) {
        const std::string p = placeholder;
        if (help.find(p) == std::string::npos)
            continue;
        std::string out;
        std::size_t start = 0, at;
        while ((at = help.find(p, start)) != std::string::npos) {
            out += help.substr(start, at - start) + replacement;
            start = at + p.size();
        }
        return out + help.substr(start);
    }
    return help;
}

std::string QMPrinter::table(const std::string &key) const
{
    auto it = errorCodeDic_.find(key);
    return it == errorCodeDic_.end() ? std::string() : it->second;
}

void QMPrinter::handleJSONData(const std::optional<qmc::Bytes> &data, bool force)
{
    std::lock_guard lock(mutex_);
    handleJSONDataLocked(data, force);
}

void QMPrinter::handleJSONDataLocked(const std::optional<qmc::Bytes> &data, bool force)
{
    if (force)
        num_ = kBudget;
    if (!data) {
        spdlog::error("NSString 转 NSData 失败！");
        num_ -= 2;
        updateTimerLocked();
        return;
    }
    Json reply;
    const std::string_view text(reinterpret_cast<const char *>(data->data()), data->size());
    if (!platform::json::parseBounded(text, reply) || !reply.is_object()) {
        spdlog::error("NSData 转 NSDictionary 失败！data:{}", text.substr(0, 512));
        num_ -= 2;
        updateTimerLocked();
        return;
    }
    spdlog::info("打印机状态：{}", reply.dump());

    // Hibernation of every scheme: nothing else of this reply is looked at.
    const Json status = member(reply, "printer_status");
    if ((status.is_string() && status.get<std::string>() == "1") || (status.is_number() && status.get<double>() == 1)) {
        if (++hibernateNum_ >= 2) {
            hibernateNum_ = 0;
            cancelTimerLocked();
        }
        return;
    }

    auto ignore = context_.app->ignoreStatus();
    std::vector<Json> list = ignoreStatusID(sortStatusList(member(reply, "status_list")), *ignore);
    const std::vector<std::string> show = filterOutInvalid(list, errorCodeDic_);
    reply["status_list"] = list;

    if (!show.empty()) {
        spdlog::info("警告、错误、故障，都弹出！");
    } else {
        spdlog::info("状态码：{}, status_list.count：{}", integerValue(status), 0);
        removeStatusIDAndCloseViewLocked();
    }
    showPrinterStatusLocked(reply, show);
    updateTimerLocked();
}

QMMessageModel QMPrinter::createMessageModelLocked(
    const std::string &title, const std::string &help, const std::string &gif)
{
    readyNum_ = -1;
    QMMessageModel model;
    model.printerIconPath = printerIconPath_;
    model.buyButtonTitle = buyButtonTitle_;
    model.printerName = printerName_;
    model.cyan = cyan_;
    model.magenta = magenta_;
    model.yellow = yellow_;
    model.black = black_;
    model.errorTitle = title;
    model.errorHelpMessage = help;
    model.errorAnimatesPath = gif.empty() ? std::string() : gifDri_ + "/" + gif;
    return model;
}

void QMPrinter::showDisconnectedLocked()
{
    std::string gif = table("Power_Off_gif");
    if (!qm::isSafe(gif))
        gif = "10000.gif";
    QMMessageModel model = createMessageModelLocked(localized("powerOffTitle"), localized("powerOffConfirm"), gif);
    if (model.errorTitle == "powerOffTitle" && model.errorHelpMessage == "powerOffConfirm") {
        model.errorTitle = kDisconnectedTitle;
        model.errorHelpMessage = "1. Check the power cable\n2. Check the data line\n3. Check the power switch\n"
                                 "4. Check the interface connection\n5. Check whether the printer is used offline";
        spdlog::warn("【打印机未连接】对应的资源未找到：{}", model.description());
    }
    if (cStatusID_ != model.errorTitle) {
        cStatusID_ = model.errorTitle;
        if (context_.view)
            context_.view->showViewWithModel(model);
    }
    updateTimerLocked();
}

void QMPrinter::showPrinterStatusLocked(Json &reply, const std::vector<std::string> &show)
{
    // 1. The printer answers again after the disconnected message.
    if (cStatusID_ && (*cStatusID_ == localized("powerOffTitle") || *cStatusID_ == kDisconnectedTitle))
        removeStatusIDAndCloseViewLocked();

    bool ready = false, busy = false;
    const int64_t status = integerValue(member(reply, "printer_status"));
    const int64_t jobStatus = integerValue(member(reply, "c_job_status"));
    const Json &list = reply["status_list"];

    // 3. The numeric scheme.
    if (lkDynamicVersion_ == 1) {
        switch (status) {
        case 2:
            if (++hibernateNum_ >= 2) {
                hibernateNum_ = 0;
                spdlog::info("OEM方案：打印机休眠了。");
                cancelTimerLocked();
                return;
            }
            break;
        case 4:
            if (readyNum_ >= 0)
                ++readyNum_;
            if (jobStatus == 2 || (static_cast<uint32_t>(readyNum_) >= 3 && cStatusID_ != "Init"))
                ready = true;
            break;
        case 6:
            spdlog::info("OEM方案：打印机取消中了。");
            cancelTimerLocked();
            return;
        case 9:
            readyNum_ = 0;
            busy = true;
            break;
        default:
            break;
        }
    }

    // 4. The state ids.
    for (const auto &entry : list) {
        const std::string id = idOf(entry);
        spdlog::info("处理 -->> 状态ID：{}", id);
        if (id == kReady) {
            bool conclusive = true;
            if (readyNum_ >= 0)
                conclusive = readyNum_++ >= 2;
            if (conclusive && cStatusID_ != "Init")
                ready = true;
        } else if (id == kBusy1 || id == kBusy2) {
            readyNum_ = 0;
            busy = true;
        } else if (id == kCancelling) {
            spdlog::info("平台化方案：打印机取消中了。");
            cancelTimerLocked();
            return;
        } else if (id == kSleep) {
            if (++hibernateNum_ >= 2) {
                spdlog::info("平台化方案：打印机休眠了。");
                hibernateNum_ = 0;
                cancelTimerLocked();
                return;
            }
        } else if (id == kClose) {
            removeStatusIDAndCloseViewLocked();
            return;
        }
    }
    // 5. A printer that is not really ready yet.
    for (const auto &entry : list)
        if (idOf(entry) == kNotReady) {
            ready = false;
            spdlog::info("特殊处理：{}", kNotReady);
        }
    // 6. The job is over.
    if (ready && !busy) {
        spdlog::info("平台化方案：打印机就绪了。");
        cancelTimerLocked();
        return;
    }
    // 7. Toner.
    const std::pair<int64_t *, const char *> toner[] = {{&cyan_, "c_toner_remain"}, {&magenta_, "m_toner_remain"},
        {&yellow_, "y_toner_remain"}, {&black_, "k_toner_remain"}};
    for (auto &[level, key] : toner)
        if (*level != -1)
            *level = integerValue(member(reply, key));
    for (const auto &entry : list) {
        int64_t *levels[] = {nullptr, &cyan_, &magenta_, &yellow_, &black_};
        if (int colour = specialHandlingTypeBy(idOf(entry)); colour && *levels[colour] > 0)
            *levels[colour] = 0;
    }

    // 8. Combination rules.
    const std::optional<std::string> first = show.empty() ? std::nullopt : std::optional(show.front());
    std::vector<std::string> collected;
    std::optional<std::string> match, extraKey;
    auto rules = context_.app->specialStatus();
    auto extraText = [&](const std::string &key) {
        auto it = errorCodeDic_.find(key);
        return it != errorCodeDic_.end() ? it->second : table(key + "_resume");
    };
    if (rules && rules->is_array()) {
        for (const auto &rule : *rules) {
            const Json ids = member(rule, "status_id");
            if (!ids.is_array())
                continue;
            for (const auto &id : ids) {
                if (!first || !id.is_string() || id.get<std::string>() != *first)
                    continue;
                for (const auto &wanted : ids)
                    if (wanted.is_string())
                        for (const auto &shown : show)
                            if (shown == wanted.get<std::string>())
                                collected.push_back(shown);
                // Two ids or more: the rule's new_id, none when it has no
                // new_id; fewer: "null", which gives the single message the
                // rule's extra text.
                const Json newID = member(rule, "new_id");
                if (collected.size() < 2)
                    match = "null";
                else if (newID.is_string())
                    match = newID.get<std::string>();
                else
                    match.reset();
                const Json sub = member(rule, "sub_resume_id");
                extraKey = sub.is_string() ? std::optional(sub.get<std::string>()) : std::nullopt;
            }
            if (match && *match != "null") {
                const std::string title = table(*match + "_title");
                const std::string gif = withGif(table(*match + "_gif"));
                std::string key, help;
                for (const auto &id : collected) {
                    key += id;
                    help += table(id + "_resume") + "\n";
                }
                if (extraKey && qm::isSafe(*extraKey)) {
                    const std::string extra = extraText(*extraKey);
                    if (qm::isSafe(extra))
                        help += "\n" + extra;
                }
                if (!qm::isSafe(title) && !qm::isSafe(help) && !qm::isSafe(gif))
                    return;
                if (cStatusID_ == key) {
                    spdlog::info("当前存储：{}，不显示！", key);
                    return;
                }
                cStatusID_ = key;
                showModelLocked(title, help, gif);
                return;
            }
        }
    }

    // 9. A single message.
    for (const auto &entry : list) {
        const std::string id = idOf(entry);
        if (id.empty()) {
            spdlog::error("⚠️statusID 异常！！！:{}", entry.dump());
            continue;
        }
        const std::string title = table(id + "_title");
        std::string help = table(id + "_resume");
        std::string gif = table(id + "_gif");
        if (!qm::isSafe(title) && !qm::isSafe(help) && !qm::isSafe(gif))
            continue;
        if (match == "null" && extraKey && qm::isSafe(*extraKey)) {
            const std::string extra = extraText(*extraKey);
            if (qm::isSafe(extra))
                help += "\n\n" + extra;
        }
        gif = withGif(gif);
        const std::optional<std::string> arg = argOf(entry);
        if (cStatusID_ == id && cStatusArg_ == arg) {
            spdlog::info("当前存储：{}，不显示！", id);
            return;
        }
        cStatusID_ = id;
        cStatusArg_ = arg;
        if (arg && qm::isSafe(*arg))
            help = replacePlaceholder(help, table(*arg));
        showModelLocked(title, help, gif);
        return;
    }
}

void QMPrinter::showModelLocked(const std::string &title, const std::string &help, const std::string &gif)
{
    QMMessageModel model = createMessageModelLocked(title, help, gif);
    if (context_.view)
        context_.view->showViewWithModel(model);
}

} // namespace lookout
