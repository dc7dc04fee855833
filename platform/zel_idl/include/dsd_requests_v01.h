// Service-definition library: DSD request records the eMBMS library encodes:
// indication registration 0x38 and the current data subscription query 0x4F.
//
// Plain fixed-width data in native byte order, handed to the IDL encoder as
// they stand. Only the fields the library sets are named; every other byte is
// reserved and left zero. Sizes and field offsets are checked below. No state,
// no threads.
#ifndef PLATFORM_ZEL_IDL_DSD_REQUESTS_V01_H_
#define PLATFORM_ZEL_IDL_DSD_REQUESTS_V01_H_

#include <stddef.h>
#include <stdint.h>

#define ZEL_DSD_INDICATION_REGISTER_REQ_V01 0x0038
#define ZEL_DSD_GET_CURRENT_DDS_REQ_V01 0x004F

#ifdef __cplusplus
extern "C" {
#endif

// Request 0x38: every registration is an optional (present, value) pair; the
// library sets only the one at offset 16.
typedef struct {
  uint8_t reserved_0[16];
  uint8_t reg_16_valid;  // 16
  uint8_t reg_16;        // 17
  uint8_t reserved_18[22];
} dsd_indication_register_req_msg_v01;

// Request 0x4F: no parameters.
typedef struct {
  uint8_t no_params;
} dsd_get_current_dds_req_msg_v01;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(dsd_indication_register_req_msg_v01) == 40, "DSD 0x38 request size");
static_assert(offsetof(dsd_indication_register_req_msg_v01, reg_16_valid) == 16,
              "0x38 registration offset");
static_assert(sizeof(dsd_get_current_dds_req_msg_v01) == 1, "DSD 0x4F request size");
#endif

#endif  // PLATFORM_ZEL_IDL_DSD_REQUESTS_V01_H_
