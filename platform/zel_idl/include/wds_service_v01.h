// Service-definition library: the WDS (wireless data) service object and the IDL
// version triple it is built for. Request and response records of the service
// live in wds_requests_v01.h and wds_responses_v01.h.
//
// The getter may be called from any thread; the object it returns is
// process-wide, immutable and never freed.
#ifndef PLATFORM_ZEL_IDL_WDS_SERVICE_V01_H_
#define PLATFORM_ZEL_IDL_WDS_SERVICE_V01_H_

#include <stdint.h>

#include "zel_idl.h"

#define WDS_V01_IDL_MAJOR_VERS 0x01
#define WDS_V01_IDL_MINOR_VERS 0xDE
#define WDS_V01_IDL_TOOL_VERS 0x06
#define WDS_SERVICE_ID_V01 1

#ifdef __cplusplus
extern "C" {
#endif

// The WDS service object, or null when this library cannot serve the asked
// version (another major or tool version, or a newer minor version).
zel_idl_service_object* wds_get_service_object_internal_v01(int32_t idl_maj_version,
                                                            int32_t idl_min_version,
                                                            int32_t library_version);

#ifdef __cplusplus
}  // extern "C"
#endif

#define wds_get_service_object_v01()                                     \
  wds_get_service_object_internal_v01(WDS_V01_IDL_MAJOR_VERS,           \
                                      WDS_V01_IDL_MINOR_VERS, WDS_V01_IDL_TOOL_VERS)

#endif  // PLATFORM_ZEL_IDL_WDS_SERVICE_V01_H_
