// Secrets the tests hand to the library (keys, pass phrases, payloads). Every test
// program of the library logs its top layer at all levels into one file and, when
// it ends, searches that file for each registered secret, as it stands and as a hex
// dump would show it: a secret found fails the program.
#pragma once

#include <string>

namespace logsecrets {

void Register(const std::string& secret);

}  // namespace logsecrets
