// Service-definition library: the DSD (data system determination) service object and the IDL
// version triple it is built for. Request and response records of the service
// live in dsd_requests_v01.h and dsd_responses_v01.h.
//
// The getter may be called from any thread; the object it returns is
// process-wide, immutable and never freed.
#ifndef PLATFORM_ZEL_IDL_DSD_SERVICE_V01_H_
#define PLATFORM_ZEL_IDL_DSD_SERVICE_V01_H_

#include <stdint.h>

#include "zel_idl.h"

#define DSD_V01_IDL_MAJOR_VERS 0x01
#define DSD_V01_IDL_MINOR_VERS 0x4D
#define DSD_V01_IDL_TOOL_VERS 0x06
#define DSD_SERVICE_ID_V01 16

#ifdef __cplusplus
extern "C" {
#endif

// The DSD service object, or null when this library cannot serve the asked
// version (another major or tool version, or a newer minor version).
zel_idl_service_object* dsd_get_service_object_internal_v01(int32_t idl_maj_version,
                                                            int32_t idl_min_version,
                                                            int32_t library_version);

#ifdef __cplusplus
}  // extern "C"
#endif

#define dsd_get_service_object_v01()                                     \
  dsd_get_service_object_internal_v01(DSD_V01_IDL_MAJOR_VERS,           \
                                      DSD_V01_IDL_MINOR_VERS, DSD_V01_IDL_TOOL_VERS)

#endif  // PLATFORM_ZEL_IDL_DSD_SERVICE_V01_H_
