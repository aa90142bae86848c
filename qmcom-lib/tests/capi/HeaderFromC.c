/* A C caller: the public header compiles as C (its record layouts are checked
   there by _Static_assert) and the library is reached by its C names. */
#include "qmcom.h"

#include <string.h>

const char *qmcom_c_error_text(QMCOMError code)
{
    return QMCOM_GetErrorStr(code);
}

/* A network record filled by field name from C, copied through a library block. */
int qmcom_c_device_record(char *model, size_t size)
{
    _NET_Device_st *dev = (_NET_Device_st *)QMCOM_Alloc((int)sizeof(_NET_Device_st));
    if (dev == NULL)
        return 0;
    dev->Size = (uint32_t)sizeof(_NET_Device_st);
    strcpy(dev->ModelName, "KM3190DN");
    strncpy(model, dev->ModelName, size - 1);
    model[size - 1] = '\0';
    QMCOM_Free(dev);
    return 1;
}
