// Service-definition library: the NAS (network access) service object and the IDL
// version triple it is built for. Request and response records of the service
// live in nas_requests_v01.h and nas_responses_v01.h.
//
// The getter may be called from any thread; the object it returns is
// process-wide, immutable and never freed.
#ifndef PLATFORM_ZEL_IDL_NAS_SERVICE_V01_H_
#define PLATFORM_ZEL_IDL_NAS_SERVICE_V01_H_

#include <stdint.h>

#include "zel_idl.h"

#define NAS_V01_IDL_MAJOR_VERS 0x01
#define NAS_V01_IDL_MINOR_VERS 0x141
#define NAS_V01_IDL_TOOL_VERS 0x06
#define NAS_SERVICE_ID_V01 3

#ifdef __cplusplus
extern "C" {
#endif

// The NAS service object, or null when this library cannot serve the asked
// version (another major or tool version, or a newer minor version).
zel_idl_service_object* nas_get_service_object_internal_v01(int32_t idl_maj_version,
                                                            int32_t idl_min_version,
                                                            int32_t library_version);

#ifdef __cplusplus
}  // extern "C"
#endif

#define nas_get_service_object_v01()                                     \
  nas_get_service_object_internal_v01(NAS_V01_IDL_MAJOR_VERS,           \
                                      NAS_V01_IDL_MINOR_VERS, NAS_V01_IDL_TOOL_VERS)

#endif  // PLATFORM_ZEL_IDL_NAS_SERVICE_V01_H_
