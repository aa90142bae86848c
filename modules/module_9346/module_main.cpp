/*
 * libmodule_9346: turns the 9346 series' raw status blocks into JSON text.
 *
 * Exported (C names, bound by the loaders with dlsym): module_parse_information,
 * module_get_printer_info_size, module_get_acl_cmd_id, module_parse_acl_info and
 * module_mem_free. Everything else has hidden visibility.
 */
#include "module_api.h"
#include "module_common.h"

#include <cjson/cJSON.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using module_common::read_i32;
using module_common::read_text;
using module_common::read_u16;
using module_common::read_u32;

constexpr size_t kStaticSize = 320;
constexpr size_t kDynamicSize = 392;
constexpr size_t kStatusSlots = 20;
constexpr size_t kStatusListOffset = 74;

/* Status ids whose argument is named rather than printed as a bare number. */
const std::map<uint32_t, const char *> arg_name_map = {
    {0x30102029u, "paper_list"},   {0x3010202Au, "paper_list"},   {0x3010202Du, "paper_list"},
    {0x3010202Eu, "paper_list"},   {0x3010202Bu, "paper_weight"}, {0x3010202Cu, "paper_weight"},
    {0x30102030u, "paper_weight"}, {0x30102031u, "paper_weight"},
};

/* Minutes of a sleep-time code; 0 for a code outside 1..6 (key left out). */
int sleep_minutes(uint8_t code)
{
    static const int table[] = {0, 1, 5, 15, 30, 60, 480};
    return code >= 1 && code <= 6 ? table[code] : 0;
}

void add_text(cJSON *obj, const char *key, const unsigned char *field, size_t width)
{
    cJSON_AddStringToObject(obj, key, read_text(field, width).c_str());
}

/*
 * Every value of the report is a whole number of at most 32 bits, which cJSON
 * would print through "%1.15g" and read back with sscanf to check it: the
 * digits are written here instead, as the same text.
 */
void add_number(cJSON *obj, const char *key, int64_t value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits - 1, value).ptr;
    *end = '\0';
    cJSON_AddRawToObject(obj, key, digits);
}

void add_sleep(cJSON *obj, const char *key, uint8_t code)
{
    int minutes = sleep_minutes(code);
    if (minutes != 0)
        add_number(obj, key, minutes);
}

/*
 * Prints obj compactly into one malloc'd block of exactly its length plus one,
 * stored through text. Releases obj. Returns false when nothing was made.
 */
bool hand_out(cJSON *obj, char **text)
{
    char *printed = cJSON_PrintUnformatted(obj);
    cJSON_Delete(obj);
    if (printed == nullptr)
        return false;
    size_t len = std::strlen(printed);
    char *block = static_cast<char *>(std::malloc(len + 1));
    if (block != nullptr) {
        std::memcpy(block, printed, len + 1);
        *text = block;
    }
    cJSON_free(printed);
    return block != nullptr;
}

/* One element of status_list; seq counts only the slots that are shown. */
void add_item_to_list(cJSON *list, uint32_t id, uint32_t arg, int seq)
{
    cJSON *item = cJSON_CreateObject();
    if (item == nullptr)
        return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%02X", id);
    cJSON_AddStringToObject(item, "status_id", buf);
    add_number(item, "seq", seq);

    auto named = arg_name_map.find(id);
    if (named != arg_name_map.end()) {
        std::snprintf(buf, sizeof buf, "%s_0x%02X", named->second, arg);
        cJSON_AddStringToObject(item, "arg1", buf);
    } else if (static_cast<int32_t>(arg) > 0) {
        std::snprintf(buf, sizeof buf, "0x%X_0x%02X", id, arg);
        cJSON_AddStringToObject(item, "arg1", buf);
    }
    cJSON_AddItemToArray(list, item);
}

bool module_parse_static_information(const unsigned char *blob, char **text)
{
    unsigned char b[kStaticSize];
    std::memcpy(b, blob, sizeof b);

    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr)
        return false;

    add_text(obj, "firmware_version", b + 0, 8);
    add_text(obj, "boot_version", b + 8, 8);
    add_text(obj, "kernerl_version", b + 16, 8);
    add_number(obj, "card_memory_size", read_u32(b + 24));
    add_text(obj, "product_date", b + 28, 16);
    add_text(obj, "product_batch_number", b + 44, 32);
    add_text(obj, "engine_version", b + 76, 8);
    add_text(obj, "serial_number", b + 84, 32);

    const unsigned char *ip = b + 116;
    if (ip[0] | ip[1] | ip[2] | ip[3]) {
        char addr[128];
        if (module_common::inet_ntoa_safe(ip, addr, sizeof addr))
            cJSON_AddStringToObject(obj, "ip_address", addr);
    }

    static const char *const counters[] = {
        "all_paper_count", "m_paper_count", "c_paper_count", "d_paper_count", "o_paper_count",
        "A3_count",        "A4_count",      "A5_count",      "B4_count",      "JIS_B5_count",
        "ISO_B5_count",    "11_17_count",   "letter_count",  "legal_count",   "folio_count",
        "ofilio_count",    "executive_count", "statement_count", "8k_count",  "16k_count",
    };
    for (size_t i = 0; i < sizeof counters / sizeof counters[0]; ++i)
        add_number(obj, counters[i], read_u32(b + 120 + 4 * i));

    /* Bytes 200..279 are not part of the report. */
    static const char *const tail[] = {
        "cancel_count",     "jam_count",        "c_cartidge_life",  "m_cartidge_life",
        "y_cartidge_life",  "k_cartidge_life",  "c_cartidge_count", "m_cartidge_count",
        "y_cartidge_count", "k_cartidge_count",
    };
    for (size_t i = 0; i < sizeof tail / sizeof tail[0]; ++i)
        add_number(obj, tail[i], read_u32(b + 280 + 4 * i));

    return hand_out(obj, text);
}

bool module_parse_dynamic_information(const unsigned char *blob, char **text, const PRINTER_CONFIG_st *config)
{
    unsigned char b[kDynamicSize];
    std::memcpy(b, blob, sizeof b);

    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr)
        return false;

    add_number(obj, "data_crc", read_u16(b + 0));
    add_number(obj, "printer_status", b[2]);
    add_sleep(obj, "sleep_time", b[3]);
    add_sleep(obj, "sleep_time2", b[4]);
    add_sleep(obj, "sleep_time3", b[5]);
    static const char *const levels[] = {
        "k_toner_remain", "c_toner_remain", "m_toner_remain", "y_toner_remain",
        "k_drum_remain",  "c_drum_remain",  "m_drum_remain",  "y_drum_remain",
    };
    for (size_t i = 0; i < 8; ++i)
        add_number(obj, levels[i], b[6 + i]);

    add_text(obj, "job_owner", b + 22, 32);
    add_number(obj, "job_id", read_u32(b + 54));
    add_number(obj, "job_sn", read_u16(b + 58));
    add_number(obj, "job_status", read_u16(b + 60));
    add_number(obj, "job_type", read_u32(b + 62));
    add_number(obj, "job_copies", read_u32(b + 66));
    add_number(obj, "job_pages", read_u32(b + 70));

    if (config != nullptr)
        add_text(obj, "color_type", reinterpret_cast<const unsigned char *>(config->color_type),
                 sizeof config->color_type);

    /* No list at all when the first slot is empty, whatever follows it. */
    if (read_u32(b + kStatusListOffset) != 0) {
        cJSON *list = cJSON_CreateArray();
        if (list != nullptr) {
            int seq = 0;
            for (size_t i = 0; i < kStatusSlots; ++i) {
                const unsigned char *slot = b + kStatusListOffset + 8 * i;
                if (read_i32(slot) <= 0)
                    continue;
                add_item_to_list(list, read_u32(slot), read_u32(slot + 4), seq);
                ++seq;
            }
            cJSON_AddItemToObject(obj, "status_list", list);
        }
    }

    add_number(obj, "error_mode", b[274]);
    add_number(obj, "duplex", b[275]);
    add_number(obj, "finisher_install_config", b[276]);
    add_number(obj, "tray_in_set_config", b[277]);
    add_number(obj, "system_time", read_i32(b + 278));
    add_number(obj, "watermark_flag", b[282]);
    add_number(obj, "wartermark_config", b[283]);
    add_number(obj, "wartermark_len", b[284]);
    add_number(obj, "finger_config", b[350]);
    add_number(obj, "finger_encroll", b[351]);
    add_number(obj, "finger_delete", b[352]);
    add_number(obj, "finger_mode_st", b[353]);
    add_number(obj, "finger_job_id", read_i32(b + 354));
    add_number(obj, "job_delete_req", b[358]);
    add_text(obj, "wartermark_data", b + 286, 64);
    add_text(obj, "host_id", b + 360, 32);

    return hand_out(obj, text);
}

} // namespace

MODULE_EXPORT int module_get_printer_info_size(PRINTER_INFO_TYPE kind)
{
    switch (kind) {
    case PRINTER_INFO_STATIC:
        return static_cast<int>(kStaticSize);
    case PRINTER_INFO_DYNAMIC:
        return static_cast<int>(kDynamicSize);
    default:
        return -1;
    }
}

/*
 * Decodes one blob of module_get_printer_info_size(kind) bytes. On success
 * *text receives a malloc'd JSON text owned by the caller (release it with
 * module_mem_free). Returns 0, or 1 for kinds without a decoder.
 */
MODULE_EXPORT int module_parse_information(PRINTER_INFO_TYPE kind, unsigned char *blob, char **text,
                                           PRINTER_CONFIG_st *config)
{
    switch (kind) {
    case PRINTER_INFO_STATIC:
    case PRINTER_INFO_DYNAMIC:
        /* Nothing to decode from, nowhere to put it: refuse instead of crashing. */
        if (blob == nullptr || text == nullptr)
            return 1;
        if (kind == PRINTER_INFO_STATIC)
            module_parse_static_information(blob, text);
        else
            module_parse_dynamic_information(blob, text, config);
        return 0;
    case PRINTER_INFO_AUDIT:
    case PRINTER_INFO_COLOR_COLLECT:
        return 1;
    default:
        return 0;
    }
}

/* This series has no ACL commands. */
MODULE_EXPORT unsigned short module_get_acl_cmd_id(PRINTER_ACL_CMD_TYPE)
{
    return 0;
}

MODULE_EXPORT int module_parse_acl_info(PRINTER_ACL_CMD_TYPE, unsigned char *, char **, int *)
{
    return -1;
}

/* Takes back a text handed out by module_parse_information. */
MODULE_EXPORT void module_mem_free(void *block)
{
    std::free(block);
}
