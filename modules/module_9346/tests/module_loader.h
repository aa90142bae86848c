// Opens the built libmodule_9346.so the way the loaders do (dlopen by path)
// and binds its entry points, so the tests exercise the shipped plug-in.
#pragma once

#include "module_api.h"

#include <dlfcn.h>

#ifdef KELMAR_MODULE_STATIC
// The decoders compiled into this program (libFuzzer build).
extern "C" {
int module_get_printer_info_size(PRINTER_INFO_TYPE);
int module_parse_information(PRINTER_INFO_TYPE, unsigned char *, char **, PRINTER_CONFIG_st *);
unsigned short module_get_acl_cmd_id(PRINTER_ACL_CMD_TYPE);
int module_parse_acl_info(PRINTER_ACL_CMD_TYPE, unsigned char *, char **, int *);
void module_mem_free(void *);
}
#endif

#include <cstdlib>
#include <string>

struct LoadedModule {
    void *handle = nullptr;
    module_get_printer_info_size_fn get_size = nullptr;
    module_parse_information_fn parse = nullptr;
    module_get_acl_cmd_id_fn acl_cmd_id = nullptr;
    module_parse_acl_info_fn parse_acl = nullptr;
    module_mem_free_fn mem_free = nullptr;
    std::string error;

    LoadedModule()
    {
#ifdef KELMAR_MODULE_STATIC
        handle = reinterpret_cast<void *>(this);
        get_size = module_get_printer_info_size;
        parse = module_parse_information;
        acl_cmd_id = module_get_acl_cmd_id;
        parse_acl = module_parse_acl_info;
        mem_free = module_mem_free;
#else
        std::string path = KELMAR_MODULE_9346_PATH; // the built plug-in, set by CMake
        handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            error = dlerror();
            return;
        }
        get_size = reinterpret_cast<module_get_printer_info_size_fn>(dlsym(handle, "module_get_printer_info_size"));
        parse = reinterpret_cast<module_parse_information_fn>(dlsym(handle, "module_parse_information"));
        acl_cmd_id = reinterpret_cast<module_get_acl_cmd_id_fn>(dlsym(handle, "module_get_acl_cmd_id"));
        parse_acl = reinterpret_cast<module_parse_acl_info_fn>(dlsym(handle, "module_parse_acl_info"));
        mem_free = reinterpret_cast<module_mem_free_fn>(dlsym(handle, "module_mem_free"));
#endif
    }
    ~LoadedModule()
    {
#ifndef KELMAR_MODULE_STATIC
        if (handle != nullptr)
            dlclose(handle);
#endif
    }
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    bool complete() const { return handle && get_size && parse && acl_cmd_id && parse_acl && mem_free; }

    // Decodes blob (copied into a heap block of exactly size bytes, so that any
    // read past it is caught by AddressSanitizer). Sets rc; returns the text.
    std::string decode(PRINTER_INFO_TYPE kind, const unsigned char *blob, size_t size, int &rc,
                       bool &gotText, PRINTER_CONFIG_st *config = nullptr) const
    {
        unsigned char *copy = static_cast<unsigned char *>(std::malloc(size ? size : 1));
        for (size_t i = 0; i < size; ++i)
            copy[i] = blob[i];
        char *text = nullptr;
        rc = parse(kind, copy, &text, config);
        std::free(copy);
        gotText = text != nullptr;
        std::string out = text ? text : "";
        if (text)
            mem_free(text);
        return out;
    }
};
