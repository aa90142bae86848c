/* The public header must compile as C; the record sizes a C caller sees. */
#include "qmcom.h"

size_t qmcom_c_record_size(int which)
{
    switch (which) {
    case 0: return sizeof(_QM_Packet_st);
    case 1: return sizeof(_USB_Device_Name_st);
    case 2: return sizeof(_USB_Device_st);
    case 3: return sizeof(_Data_Packet_st);
    case 4: return sizeof(_NET_Adapter_st);
    case 5: return sizeof(_NET_Device_st);
    case 6: return sizeof(_WNIC_Device_st);
    case 7: return sizeof(_WIFI_Hotspot_st);
    case 8: return sizeof(_SNMP_Auth_Data_st);
    case 9: return sizeof(_SNMP_Session_st);
    case 10: return (size_t)QM_NetAdapterNotExist;
    }
    return 0;
}
