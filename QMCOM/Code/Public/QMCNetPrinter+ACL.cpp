// ACL exchange over TCP: one packet out, a head and its data back, within one
// time budget, through the library's TCP connection.
#include <cstring>

#include "QMCOM/Code/Private/NSData+Private.h"
#include "QMCOM/Code/Private/QMCCommon.h"
#include "QMCOM/Code/Public/NSString+QMC.h"
#include "QMCOM/Code/Public/QMCPrinter.h"
#include "QMCOM/QMCLog/QMCLog.h"
#include "platform/dispatch/dispatch.h"
#include "qmcom.h"

namespace qmc {

namespace {

std::string errorText(uint32_t code)
{
    auto error = QMCCommon::errorFromQMCOMError(code);
    return error ? error->description() : std::string("(null)");
}

// One exchange: owns the connection from connect to its single disconnect.
class NetACLExchange
{
public:
    NetACLExchange(std::string ip, uint16_t port, std::vector<uint8_t> data, uint32_t headSize, uint32_t timeout,
        QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
        : ip_(std::move(ip))
        , port_(port)
        , data_(std::move(data))
        , headSize_(headSize)
        , timeout_(timeout)
        , headCallback_(std::move(headCallback))
        , dataCallback_(std::move(dataCallback))
        , library_(QMCCommon::shared().library())
    {
    }

    void run()
    {
        const uint64_t start = QMCCommon::startTime();
        if (!_isSafe(ip_)) {
            QMCLogError("【NET ACL】sendACLWithIP:{}, IP无效", ip_);
            report(QM_EmptyString);
            return;
        }
        if (data_.empty()) {
            QMCLogError("【NET ACL】sendACLWithIP:{}, 参数data异常:{}", ip_, _redactedHexString(0));
            report(QM_InvalidDataSize);
            return;
        }

        uint32_t code = 0;
        connection_ = library_->tcpConnect(ip_, port_, timeout_, code);
        if (connection_ == nullptr) {
            QMCLogWarn("【NET ACL】TCP Connect Error，{}", errorText(code ? code : 1));
            report(code ? code : 1);
            return;
        }

        uint32_t left = 0;
        if (!timeLeft(start, "【Net ACL】超时！", left))
            return;
        code = library_->tcpSyncSend(connection_, left, data_);
        if (code != 0) {
            QMCLogError("【Net ACL】发送ACL指令失败！请参考C中间件日志。");
            finish(code);
            return;
        }

        if (headSize_ == 0) {
            QMCLogWarn("【Net ACL】发送ACL指令完成！但 headSize 为 0, 无后续操作！");
            finish(QM_InvalidDataSize);
            return;
        }
        if (!headCallback_) {
            QMCLogWarn("【Net ACL】发送ACL指令完成！但 headCallback 为 nil, 无后续操作！");
            finish(QM_NullCallbackPointer);
            return;
        }

        if (!timeLeft(start, "【Net ACL】发送ACL指令，超时！", left))
            return;
        std::vector<uint8_t> head;
        code = library_->tcpSyncRecv(connection_, left, headSize_, head);
        if (code != 0) {
            QMCLogError("【Net ACL】接收 head 区数据失败！请参考C中间件日志。");
            finish(code);
            return;
        }
        // A head holds the command, its result and the data length: no secret.
        QMCLogInfo("【Net ACL】返回 head 区数据：{}", _hexadecimaString(head));

        uint32_t dataSize = 0;
        char again = 0; // read by USB exchanges only
        if (!dataCallback_) {
            QMCLogWarn("【Net ACL】dataCallback 未设置。");
            disconnect();
            headCallback_(head, &dataSize, &again);
            return;
        }
        headCallback_(head, &dataSize, &again);
        if (dataSize == 0) {
            QMCLogWarn("【Net ACL】用户没有设置 data 数据的大小，就不去再获取了。");
            finish(QM_InvalidDataSize);
            return;
        }

        if (!timeLeft(start, "【Net ACL】超时！", left))
            return;
        std::vector<uint8_t> data;
        code = library_->tcpSyncRecv(connection_, left, dataSize, data);
        QMCLogInfo("【Net ACL】调用结束！TL_USB_Close");
        disconnect();
        if (code != 0) {
            QMCLogError("【Net ACL】data 区数据, 接收失败！请参考C中间件日志。");
            report(code);
            return;
        }
        QMCLogInfo("【Net ACL】返回 data 区数据: {}", _redactedHexString(data.size()));
        dataCallback_(data, std::nullopt);
    }

private:
    // The milliseconds left of the budget; when none are, the exchange ends
    // with a time-out.
    bool timeLeft(uint64_t start, const char *warning, uint32_t &left)
    {
        left = static_cast<uint32_t>(QMCCommon::remainTime(start, timeout_));
        if (left != 0)
            return true;
        QMCLogWarn("{}", warning);
        finish(QM_Timeout);
        return false;
    }
    void disconnect()
    {
        if (connection_ == nullptr)
            return;
        uint32_t code = library_->tcpDisconnect(connection_);
        connection_ = nullptr;
        if (code != 0)
            QMCLogError("【Net ACL】disconnect error:{}", errorText(code));
    }
    void finish(uint32_t code)
    {
        disconnect();
        report(code);
    }
    void report(uint32_t code)
    {
        if (dataCallback_)
            dataCallback_({}, QMCCommon::errorFromQMCOMError(code));
    }

    std::string ip_;
    uint16_t port_;
    std::vector<uint8_t> data_;
    uint32_t headSize_;
    uint32_t timeout_;
    QMC_ACLHeadCallback headCallback_;
    QMC_ACLDataCallback dataCallback_;
    std::shared_ptr<QMCLibrary> library_;
    void *connection_ = nullptr;
};

} // namespace

void QMCNetPrinter::sendACLWithWithIP(const std::string &IP, const std::vector<uint8_t> &data, uint32_t timeout,
    QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    sendACLWithIP(IP, kNetACLPort, data, kACLHeadSize, timeout, std::move(headCallback), std::move(dataCallback));
}

void QMCNetPrinter::sendACLWithIP(const std::string &IP, uint16_t port, const std::vector<uint8_t> &data,
    uint32_t headSize, uint32_t timeout, QMC_ACLHeadCallback headCallback, QMC_ACLDataCallback dataCallback)
{
    if (data.empty())
        QMCLogError("【Net ACL】data异常:{}", _redactedHexString(0));
    // The packet may carry a Wi-Fi password: only its size is logged.
    QMCLogInfo("【Net ACL】发送ACL指令:{} ⛑️headSize:{} ⏰timeout:{}ms", _redactedHexString(data.size()),
        headSize, timeout);
    if (headSize == 0)
        QMCLogError("【Net ACL】headSize 为 0，这是不对的!");

    auto exchange = std::make_shared<NetACLExchange>(
        IP, port, data, headSize, timeout, std::move(headCallback), std::move(dataCallback));
    platform::dispatch::globalQueue().async([exchange] { exchange->run(); });
}

} // namespace qmc
