#include "QMCOM/Code/Private/QMCProgramRunner.h"

#include "QMCOM/Code/Public/NSString+QMC.h"
#include "platform/system/process.h"

namespace qmc {

std::string runProgram(const std::vector<std::string> &arguments, std::chrono::milliseconds limit)
{
    platform::system::RunOptions options;
    options.limit = limit;
    options.maxOutput = 1u << 20;
    const platform::system::RunResult result = platform::system::runProgram(arguments, options);
    if (!result.started || !isValidUTF8(result.out))
        return {};
    return result.out;
}

} // namespace qmc
