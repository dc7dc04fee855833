// Service-definition library: NAS request records the eMBMS library encodes:
// indication registration 0x03, system selection preference 0x34, subscription
// binding 0x45, system information 0x4D, eMBMS configuration 0x62, SIB16
// network time 0x7E, eMBMS signal strength 0x81 and the serving-cell SIB 0x8F.
//
// Plain fixed-width data in native byte order, handed to the IDL encoder as
// they stand. Only the fields the library sets are named; every other byte is
// reserved and left zero. Sizes and field offsets are checked below. No state,
// no threads.
#ifndef PLATFORM_ZEL_IDL_NAS_REQUESTS_V01_H_
#define PLATFORM_ZEL_IDL_NAS_REQUESTS_V01_H_

#include <stddef.h>
#include <stdint.h>

#define ZEL_NAS_INDICATION_REGISTER_REQ_V01 0x0003
#define ZEL_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01 0x0034
#define ZEL_NAS_BIND_SUBSCRIPTION_REQ_V01 0x0045
#define ZEL_NAS_GET_SYS_INFO_REQ_V01 0x004D
#define ZEL_NAS_CONFIG_EMBMS_REQ_V01 0x0062
#define ZEL_NAS_GET_LTE_SIB16_NETWORK_TIME_REQ_V01 0x007E
#define ZEL_NAS_GET_EMBMS_SIG_EXT_REQ_V01 0x0081
#define ZEL_NAS_GET_SERV_CELL_SIB_REQ_V01 0x008F

// System information block number asked for by request 0x8F.
#define NAS_SERV_CELL_SIB1_V01 1u

#ifdef __cplusplus
extern "C" {
#endif

// Subscriptions a NAS client can be bound to. Int-sized and spanning the whole
// int range, so that any value a caller passes is carried unchanged.
typedef enum {
  NAS_SUBS_TYPE_ENUM_MIN_ENUM_VAL_V01 = -2147483647,
  NAS_PRIMARY_SUBSCRIPTION_V01 = 0x00,
  NAS_SECONDARY_SUBSCRIPTION_V01 = 0x01,
  NAS_TERTIARY_SUBSCRIPTION_V01 = 0x02,
  NAS_SUBS_TYPE_ENUM_MAX_ENUM_VAL_V01 = 2147483647
} nas_subs_type_enum_v01;

// Request 0x03: three registrations, each a (present, value) byte pair.
typedef struct {
  uint8_t reg_0_valid;   // 0
  uint8_t reg_0;         // 1
  uint8_t reserved_2[10];
  uint8_t reg_12_valid;  // 12
  uint8_t reg_12;        // 13
  uint8_t reserved_14[12];
  uint8_t reg_26_valid;  // 26
  uint8_t reg_26;        // 27
  uint8_t reserved_28[103];
} nas_indication_register_req_msg_v01;

// Request 0x34: no parameters.
typedef struct {
  uint8_t no_params;
} nas_get_system_selection_preference_req_msg_v01;

// Request 0x45.
typedef struct {
  uint32_t subs_type;  // nas_subs_type_enum_v01, carried as its 32 bits
} nas_bind_subscription_req_msg_v01;

// Request 0x4D: no parameters.
typedef struct {
  uint8_t no_params;
} nas_get_sys_info_req_msg_v01;

// Request 0x62.
typedef struct {
  uint8_t enable;  // 1: enable eMBMS; 0: disable
  uint8_t reserved_1[3];
} nas_config_embms_req_msg_v01;

// Request 0x7E: no parameters.
typedef struct {
  uint8_t no_params;
} nas_get_lte_sib16_network_time_req_msg_v01;

// Request 0x81: no parameter set.
typedef struct {
  uint8_t reserved_0[4];
} nas_get_embms_sig_ext_req_msg_v01;

// Request 0x8F.
typedef struct {
  uint8_t sib_num;  // NAS_SERV_CELL_SIB1_V01
} nas_get_serv_cell_sib_req_msg_v01;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(nas_indication_register_req_msg_v01) == 131, "NAS 0x03 request size");
static_assert(offsetof(nas_indication_register_req_msg_v01, reg_12_valid) == 12, "0x03 pair 12");
static_assert(offsetof(nas_indication_register_req_msg_v01, reg_26_valid) == 26, "0x03 pair 26");
static_assert(sizeof(nas_get_system_selection_preference_req_msg_v01) == 1,
              "NAS 0x34 request size");
static_assert(sizeof(nas_subs_type_enum_v01) == 4, "NAS subscription enum is int-sized");
static_assert(sizeof(nas_bind_subscription_req_msg_v01) == 4, "NAS 0x45 request size");
static_assert(sizeof(nas_get_sys_info_req_msg_v01) == 1, "NAS 0x4D request size");
static_assert(sizeof(nas_config_embms_req_msg_v01) == 4, "NAS 0x62 request size");
static_assert(sizeof(nas_get_lte_sib16_network_time_req_msg_v01) == 1, "NAS 0x7E request size");
static_assert(sizeof(nas_get_embms_sig_ext_req_msg_v01) == 4, "NAS 0x81 request size");
static_assert(sizeof(nas_get_serv_cell_sib_req_msg_v01) == 1, "NAS 0x8F request size");
#endif

#endif  // PLATFORM_ZEL_IDL_NAS_REQUESTS_V01_H_
