// Test module with module_parse_information only: no size to check a blob against.
#include <cstdlib>
#include <cstring>

extern "C" int module_parse_information(unsigned, unsigned char *, char **text, void *)
{
    *text = static_cast<char *>(std::malloc(3));
    std::memcpy(*text, "{}", 3);
    return 0;
}
