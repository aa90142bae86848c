// Shared fixture of the ACL tests: the test key, and a product configuration
// whose models are bound to the stand-in modules.
#pragma once

#include "support/LogSecrets.h"
#include "platform/settings/settings.h"
#include "product/TLProductSet.h"

#include <string>

inline const std::string& TestAclKey()
{
    static const std::string key = [] {
        std::string k;
        for (int i = 0; i < 16; ++i) k += "Kelmar0123456789";
        logsecrets::Register(k);
        return k;
    }();
    return key;
}

inline void LoadAclTestSettings(const std::string& extra = "")
{
    platform::Settings::loadInstanceFromJson("{\"AuthDataKey\": \"" + TestAclKey() + "\"" + extra + "}");
}

inline QMCOMError LoadAclTestProducts(const char* moduleFolder)
{
    static const char kProducts[] = R"({"printer_info": [
        {"device_name": "ACL-Test", "series_name": "acltest"},
        {"device_name": "ACL-None", "series_name": "aclnone"},
        {"device_name": "ACL-Gone", "series_name": "aclgone"}
    ]})";
    return TLProductSet::GetInstance().ParseProductJson(kProducts, moduleFolder, true);
}
