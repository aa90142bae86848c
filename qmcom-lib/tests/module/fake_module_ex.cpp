// Test module with the optional entry points: module_parse_information_ex and
// module_mem_free (which counts what it takes back). It lacks
// module_parse_acl_info on purpose.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int g_freed = 0;

char *Text(const char *s)
{
    char *p = static_cast<char *>(std::malloc(std::strlen(s) + 1));
    std::strcpy(p, s);
    return p;
}
} // namespace

extern "C" {

int module_get_printer_info_size(unsigned kind)
{
    return kind == 0 ? 16 : -1;
}

int module_parse_information(unsigned, unsigned char *, char **text, void *)
{
    *text = Text("{\"via\":\"plain\"}");
    return 0;
}

unsigned short module_get_acl_cmd_id(unsigned)
{
    return 0x1234;
}

// Blob byte 0 picks the answer: 'F' fails with a text left behind, 'N' succeeds
// without text, anything else echoes kind, format and size.
int module_parse_information_ex(unsigned kind, unsigned size, unsigned char *blob, unsigned format,
                                unsigned *outSize, char **out)
{
    if (size > 0 && blob[0] == 'F') {
        *out = Text("partial");
        return 1;
    }
    if (size > 0 && blob[0] == 'N')
        return 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "kind=%u format=%u size=%u", kind, format, size);
    *out = Text(buf);
    *outSize = static_cast<unsigned>(std::strlen(buf));
    return 0;
}

void module_mem_free(void *p)
{
    ++g_freed;
    std::free(p);
}

int fake_module_freed()
{
    return g_freed;
}
}
