// Service-definition library: DSD response and indication records the eMBMS
// library decodes (indication registration 0x38, current data subscription
// 0x4F and its change indication 0x50).
//
// Plain fixed-width data in native byte order; sizes and field offsets are
// checked below. No state, no threads.
#ifndef PLATFORM_ZEL_IDL_DSD_RESPONSES_V01_H_
#define PLATFORM_ZEL_IDL_DSD_RESPONSES_V01_H_

#include <stddef.h>
#include <stdint.h>

#include "zel_common_v01.h"

#define ZEL_DSD_INDICATION_REGISTER_RESP_V01 0x0038
#define ZEL_DSD_GET_CURRENT_DDS_RESP_V01 0x004F
#define ZEL_DSD_CURRENT_DDS_IND_V01 0x0050

// Data subscriptions as the modem numbers them.
#define DSD_PRIMARY_SUBS_V01 1u
#define DSD_SECONDARY_SUBS_V01 2u
#define DSD_TERTIARY_SUBS_V01 3u

// Kinds of a data-subscription switch.
#define DSD_DDS_SWITCH_PERMANENT_V01 0u
#define DSD_DDS_SWITCH_TEMPORARY_V01 1u

#ifdef __cplusplus
extern "C" {
#endif

// Response 0x38.
typedef struct {
  zel_response_type_v01 resp;
} dsd_indication_register_resp_msg_v01;

// Response 0x4F.
typedef struct {
  zel_response_type_v01 resp;
  uint8_t dds_valid;              // non-zero: dds is present
  uint8_t reserved_9[3];
  uint32_t dds;                   // DSD_*_SUBS_V01
  uint8_t dds_switch_type_valid;  // non-zero: dds_switch_type is present
  uint8_t reserved_17[3];
  uint32_t dds_switch_type;       // DSD_DDS_SWITCH_*_V01
} dsd_get_current_dds_resp_msg_v01;

// Indication 0x50.
typedef struct {
  uint32_t dds;                   // always present
  uint8_t dds_switch_type_valid;
  uint8_t reserved_5[3];
  uint32_t dds_switch_type;
} dsd_current_dds_ind_msg_v01;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(dsd_indication_register_resp_msg_v01) == 8, "DSD 0x38 response size");
static_assert(sizeof(dsd_get_current_dds_resp_msg_v01) == 24, "DSD 0x4F response size");
static_assert(offsetof(dsd_get_current_dds_resp_msg_v01, dds_valid) == 8, "dds_valid offset");
static_assert(offsetof(dsd_get_current_dds_resp_msg_v01, dds) == 12, "dds offset");
static_assert(offsetof(dsd_get_current_dds_resp_msg_v01, dds_switch_type_valid) == 16,
              "dds_switch_type_valid offset");
static_assert(offsetof(dsd_get_current_dds_resp_msg_v01, dds_switch_type) == 20,
              "dds_switch_type offset");
static_assert(sizeof(dsd_current_dds_ind_msg_v01) == 12, "DSD 0x50 indication size");
static_assert(offsetof(dsd_current_dds_ind_msg_v01, dds_switch_type_valid) == 4,
              "indication dds_switch_type_valid offset");
static_assert(offsetof(dsd_current_dds_ind_msg_v01, dds_switch_type) == 8,
              "indication dds_switch_type offset");
#endif

#endif  // PLATFORM_ZEL_IDL_DSD_RESPONSES_V01_H_
