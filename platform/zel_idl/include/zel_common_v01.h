// Service-definition library: the response pair that opens every response
// record of every service, and its result and error values.
//
// Plain data; no state, no threads.
#ifndef PLATFORM_ZEL_IDL_ZEL_COMMON_V01_H_
#define PLATFORM_ZEL_IDL_ZEL_COMMON_V01_H_

#include <stdint.h>

#define ZEL_RESULT_SUCCESS_V01 0u
#define ZEL_RESULT_FAILURE_V01 1u

#define ZEL_ERR_NONE_V01 0u
#define ZEL_ERR_MALFORMED_MSG_V01 1u
#define ZEL_ERR_INTERNAL_V01 3u
#define ZEL_ERR_INVALID_ARG_V01 48u
#define ZEL_ERR_INVALID_MESSAGE_ID_V01 71u
#define ZEL_ERR_NOT_SUPPORTED_V01 94u

#ifdef __cplusplus
extern "C" {
#endif

// result: ZEL_RESULT_SUCCESS_V01 or ZEL_RESULT_FAILURE_V01; error: the
// modem's reason (ZEL_ERR_*), meaningful only on failure.
typedef struct {
  uint32_t result;
  uint32_t error;
} zel_response_type_v01;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(zel_response_type_v01) == 8, "response pair is 8 bytes");
#endif

#endif  // PLATFORM_ZEL_IDL_ZEL_COMMON_V01_H_
