// Completion callbacks of the framework's printer requests: information
// (status blocks) and ACL exchanges (reply head, then reply data).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "QMCOM/Code/Public/QMCError.h"

namespace qmc {

using Bytes = std::vector<uint8_t>;

// Formats of the information callback.
enum : uint64_t {
    QMCInfoFormatNone = 0, // failure: no data
    QMCInfoFormatRAW = 1, // the printer's bytes as they came
    QMCInfoFormatJSON = 2, // UTF-8 JSON text made by the model module
};

// Kinds of information asked for: 0 "Unknow" (raw bytes), 1 "Static",
// 2 "Dynamic".
enum : uint64_t {
    QMCInfoTypeUnknow = 0,
    QMCInfoTypeStatic = 1,
    QMCInfoTypeDynamic = 2,
};

// Result of an information request: on success the data and its format with
// no error; on failure empty data, format 0 and the error.
using QMCInfoCallback = std::function<void(const Bytes &data, uint64_t format, const std::optional<QMCError> &error)>;

// Called with the head of an ACL reply (empty when none came). It sets
// *dataSize to the number of data bytes that follow (0: none); on USB a
// non-zero *again drops this head and reads the next one.
using QMC_ACLHeadCallback = std::function<void(const Bytes &head, uint32_t *dataSize, char *again)>;

// Called once with the reply data and no error, or with no data and the error.
using QMC_ACLDataCallback = std::function<void(const Bytes &data, const std::optional<QMCError> &error)>;

// Size of an ACL reply head.
inline constexpr uint8_t kACLHeadSize = 16;

} // namespace qmc
