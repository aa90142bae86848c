/*
 * Calling interface of a model status module: the C names and types that the
 * loaders (libqmcom, QMCOM) bind at run time with dlsym.
 */
#ifndef KELMAR_MODULE_API_H
#define KELMAR_MODULE_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kind of a status blob; 32 bits wide on every side of the interface. */
typedef uint32_t PRINTER_INFO_TYPE;
enum {
    PRINTER_INFO_STATIC = 0,
    PRINTER_INFO_DYNAMIC = 1,
    PRINTER_INFO_AUDIT = 2,
    PRINTER_INFO_COLOR_COLLECT = 3
};
#define PRINTER_INFO_INVALID ((PRINTER_INFO_TYPE)0xFFFFFFFFu)

/* Kind of an ACL request, agreed between the library's callers and the module. */
#ifndef QMCOM_PRINTER_ACL_CMD_TYPE_DEFINED
#define QMCOM_PRINTER_ACL_CMD_TYPE_DEFINED
typedef uint32_t PRINTER_ACL_CMD_TYPE;
#endif

/* Output format of module_parse_information_ex (same values as the library's StatusParseFormat). */
typedef uint32_t MODULE_PARSE_FORMAT;

/*
 * Optional configuration handed to module_parse_information. Only the colour
 * letters at byte 96 are read, and never past the end of their field.
 */
#define PRINTER_CONFIG_COLOR_OFFSET 96
#define PRINTER_CONFIG_COLOR_SIZE 32
typedef struct _PRINTER_CONFIG {
    unsigned char reserved[PRINTER_CONFIG_COLOR_OFFSET];
    char color_type[PRINTER_CONFIG_COLOR_SIZE];
} PRINTER_CONFIG_st;

/* Entry-point types, as the loaders bind them. */
typedef int (*module_get_printer_info_size_fn)(PRINTER_INFO_TYPE kind);
typedef int (*module_parse_information_fn)(PRINTER_INFO_TYPE kind, unsigned char *blob, char **text,
                                           PRINTER_CONFIG_st *config);
typedef unsigned short (*module_get_acl_cmd_id_fn)(PRINTER_ACL_CMD_TYPE kind);
typedef int (*module_parse_acl_info_fn)(PRINTER_ACL_CMD_TYPE kind, unsigned char *data, char **block,
                                        int *blockSize);
typedef int (*module_parse_information_ex_fn)(PRINTER_INFO_TYPE kind, unsigned int blobSize,
                                              unsigned char *blob, MODULE_PARSE_FORMAT format,
                                              unsigned int *outSize, char **out);
typedef void (*module_mem_free_fn)(void *block);

#ifdef __cplusplus
}
#endif

#endif
