// Service-definition library: NAS response and indication records the eMBMS
// library decodes: indication registration 0x03, emergency mode 0x34,
// subscription binding 0x45, system information 0x4D / 0x4E, eMBMS
// configuration 0x62 and status 0x64, SIB16 network time 0x7E, eMBMS signal
// strength 0x81 and the serving-cell SIB 0x8F.
//
// Plain fixed-width data in native byte order. Only the fields the library
// reads are named; the rest of each record is reserved and zero. Sizes and
// field offsets are checked below. No state, no threads.
#ifndef PLATFORM_ZEL_IDL_NAS_RESPONSES_V01_H_
#define PLATFORM_ZEL_IDL_NAS_RESPONSES_V01_H_

#include <stddef.h>
#include <stdint.h>

#include "zel_common_v01.h"

#define ZEL_NAS_INDICATION_REGISTER_RESP_V01 0x0003
#define ZEL_NAS_SYSTEM_SELECTION_PREFERENCE_RESP_V01 0x0034
#define ZEL_NAS_SYSTEM_SELECTION_PREFERENCE_IND_V01 0x0034
#define ZEL_NAS_BIND_SUBSCRIPTION_RESP_V01 0x0045
#define ZEL_NAS_GET_SYS_INFO_RESP_V01 0x004D
#define ZEL_NAS_SYS_INFO_IND_V01 0x004E
#define ZEL_NAS_CONFIG_EMBMS_RESP_V01 0x0062
#define ZEL_NAS_EMBMS_STATUS_IND_V01 0x0064
#define ZEL_NAS_GET_LTE_SIB16_NETWORK_TIME_RESP_V01 0x007E
#define ZEL_NAS_GET_EMBMS_SIG_EXT_RESP_V01 0x0081
#define ZEL_NAS_GET_SERV_CELL_SIB_RESP_V01 0x008F
#define ZEL_NAS_GET_SERV_CELL_SIB_IND_V01 0x008F

#define NAS_EMBMS_SIG_LIST_MAX_V01 8
#define NAS_EMBMS_TMGI_LIST_MAX_V01 32
#define NAS_SERV_CELL_SIB_PKT_MAX_V01 4096

#ifdef __cplusplus
extern "C" {
#endif

// Response 0x03.
typedef struct {
  zel_response_type_v01 resp;
} nas_indication_register_resp_msg_v01;

// Response 0x45.
typedef struct {
  zel_response_type_v01 resp;
} nas_bind_subscription_resp_msg_v01;

// Response 0x62.
typedef struct {
  zel_response_type_v01 resp;
  uint8_t trace_id_valid;
  uint8_t reserved_9;
  int16_t trace_id;
} nas_config_embms_resp_msg_v01;

// Indication 0x64.
typedef struct {
  uint8_t enabled;  // 1: eMBMS enabled; anything else: disabled
  uint8_t trace_id_valid;
  int16_t trace_id;
} nas_embms_status_ind_msg_v01;

// Response 0x34.
typedef struct {
  zel_response_type_v01 resp;
  uint8_t emergency_mode_valid;
  uint8_t emergency_mode;  // 0: off; anything else: on
  uint8_t reserved_10[638];
} nas_get_system_selection_preference_resp_msg_v01;

// Indication 0x34.
typedef struct {
  uint8_t emergency_mode_valid;
  uint8_t emergency_mode;
  uint8_t reserved_2[638];
} nas_system_selection_preference_ind_msg_v01;

// The system information shared by response 0x4D (after its response pair)
// and indication 0x4E. A flag counts as set only when it is exactly 1; an
// MCC/MNC byte 0xFF stands for no character.
typedef struct {
  uint8_t reserved_0[0x174];
  uint8_t cell_global_id_valid;           // 0x174
  uint8_t reserved_175[0x198 - 0x175];
  uint8_t cell_id_valid;                  // 0x198
  uint8_t reserved_199[3];
  uint32_t cell_id;                       // 0x19C
  uint8_t reserved_1a0[0x1AC - 0x1A0];
  uint8_t network_id_valid;               // 0x1AC
  uint8_t mcc[3];                         // 0x1AD; raw bytes, 0xFF on every host
  uint8_t mnc[3];                         // 0x1B0; raw bytes, 0xFF on every host
  uint8_t reserved_1b3[0x288 - 0x1B3];
  uint8_t embms_coverage_valid;           // 0x288
  uint8_t embms_coverage;                 // 0x289; 1: eMBMS coverage
  uint8_t reserved_28a[0x2D4 - 0x28A];
  uint8_t trace_id_valid;                 // 0x2D4
  uint8_t reserved_2d5;
  int16_t trace_id;                       // 0x2D6
  uint8_t reserved_2d8[0x434 - 0x2D8];
  uint8_t nr5gSrvStatusInfoValid;         // 0x434
  uint8_t reserved_435[3];
  uint32_t nr5gSrvStatus;                 // 0x438; 0: no 5G NR service
  uint8_t reserved_43c[1280 - 0x43C];
} nas_sys_info_body_v01;

// Response 0x4D.
typedef struct {
  zel_response_type_v01 resp;
  nas_sys_info_body_v01 info;
} nas_get_sys_info_resp_msg_v01;

// Indication 0x4E.
typedef struct {
  nas_sys_info_body_v01 info;
  uint8_t reserved_tail[8];
} nas_sys_info_ind_msg_v01;

// Response 0x7E.
typedef struct {
  zel_response_type_v01 resp;
  uint8_t reserved_8[22];
  uint8_t abs_time_valid;       // 30
  uint8_t reserved_31;
  uint64_t abs_time;            // 32; UTC, milliseconds
  uint8_t leap_sec_valid;       // 40
  int8_t leap_sec;              // 41
  uint8_t time_zone_valid;      // 42
  int8_t time_zone;             // 43
  uint8_t daylt_sav_adj_valid;  // 44
  uint8_t daylt_sav_adj;        // 45
  uint8_t reserved_46[2];
} nas_get_lte_sib16_network_time_resp_msg_v01;

// One TMGI of a signal-strength entry: bytes 3..8 hold the TMGI, most
// significant byte first.
typedef struct {
  uint8_t reserved_0[3];
  uint8_t tmgi[6];
} nas_embms_tmgi_item_v01;

// One signal-strength entry of response 0x81.
typedef struct {
  uint8_t id;
  uint8_t reserved_1[3];
  float first_value;
  float second_value;
  uint32_t tmgi_list_len;  // at most NAS_EMBMS_TMGI_LIST_MAX_V01
  nas_embms_tmgi_item_v01 tmgi_list[NAS_EMBMS_TMGI_LIST_MAX_V01];
} nas_embms_sig_entry_v01;

// Response 0x81.
typedef struct {
  zel_response_type_v01 resp;
  uint8_t trace_id_valid;  // 8
  uint8_t reserved_9;
  int16_t trace_id;        // 10
  uint8_t sig_list_valid;  // 12; the entries are read only when exactly 1
  uint8_t reserved_13[3];
  uint32_t sig_list_len;   // 16; at most NAS_EMBMS_SIG_LIST_MAX_V01
  nas_embms_sig_entry_v01 sig_list[NAS_EMBMS_SIG_LIST_MAX_V01];  // 20
} nas_get_embms_sig_ext_resp_msg_v01;

// Response 0x8F: announces the size of the SIB text that follows in
// indications 0x8F.
typedef struct {
  zel_response_type_v01 resp;
  uint8_t total_size_valid;  // 8
  uint8_t reserved_9;
  uint16_t total_size;       // 10
} nas_get_serv_cell_sib_resp_msg_v01;

// Indication 0x8F: one segment of the SIB text; segments count up from 0.
typedef struct {
  uint8_t sequence;
  uint8_t reserved_1[3];
  uint32_t sib_pkt_len;  // at most NAS_SERV_CELL_SIB_PKT_MAX_V01
  uint8_t sib_pkt[NAS_SERV_CELL_SIB_PKT_MAX_V01];
} nas_get_serv_cell_sib_ind_msg_v01;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(nas_indication_register_resp_msg_v01) == 8, "NAS 0x03 response size");
static_assert(sizeof(nas_bind_subscription_resp_msg_v01) == 8, "NAS 0x45 response size");
static_assert(sizeof(nas_config_embms_resp_msg_v01) == 12, "NAS 0x62 response size");
static_assert(offsetof(nas_config_embms_resp_msg_v01, trace_id_valid) == 8, "0x62 trace_id_valid");
static_assert(offsetof(nas_config_embms_resp_msg_v01, trace_id) == 10, "0x62 trace_id");
static_assert(sizeof(nas_embms_status_ind_msg_v01) == 4, "NAS 0x64 indication size");
static_assert(offsetof(nas_embms_status_ind_msg_v01, trace_id) == 2, "0x64 trace_id");
static_assert(sizeof(nas_get_system_selection_preference_resp_msg_v01) == 648,
              "NAS 0x34 response size");
static_assert(offsetof(nas_get_system_selection_preference_resp_msg_v01,
                       emergency_mode_valid) == 8,
              "0x34 emergency_mode_valid");
static_assert(offsetof(nas_get_system_selection_preference_resp_msg_v01, emergency_mode) == 9,
              "0x34 emergency_mode");
static_assert(offsetof(nas_system_selection_preference_ind_msg_v01, emergency_mode) == 1,
              "0x34 indication emergency_mode");
static_assert(sizeof(nas_system_selection_preference_ind_msg_v01) == 640,
              "NAS 0x34 indication size");
static_assert(sizeof(nas_sys_info_body_v01) == 1280, "system information body size");
static_assert(offsetof(nas_sys_info_body_v01, cell_global_id_valid) == 0x174, "cgi valid");
static_assert(offsetof(nas_sys_info_body_v01, cell_id_valid) == 0x198, "cell id valid");
static_assert(offsetof(nas_sys_info_body_v01, cell_id) == 0x19C, "cell id");
static_assert(offsetof(nas_sys_info_body_v01, network_id_valid) == 0x1AC, "network id valid");
static_assert(offsetof(nas_sys_info_body_v01, mcc) == 0x1AD, "mcc");
static_assert(offsetof(nas_sys_info_body_v01, mnc) == 0x1B0, "mnc");
static_assert(offsetof(nas_sys_info_body_v01, embms_coverage_valid) == 0x288, "coverage valid");
static_assert(offsetof(nas_sys_info_body_v01, embms_coverage) == 0x289, "coverage");
static_assert(offsetof(nas_sys_info_body_v01, trace_id_valid) == 0x2D4, "trace id valid");
static_assert(offsetof(nas_sys_info_body_v01, trace_id) == 0x2D6, "trace id");
static_assert(offsetof(nas_sys_info_body_v01, nr5gSrvStatusInfoValid) == 0x434, "nr5g valid");
static_assert(offsetof(nas_sys_info_body_v01, nr5gSrvStatus) == 0x438, "nr5g status");
static_assert(sizeof(nas_get_sys_info_resp_msg_v01) == 1288, "NAS 0x4D response size");
static_assert(offsetof(nas_get_sys_info_resp_msg_v01, info) == 8, "0x4D body offset");
static_assert(sizeof(nas_sys_info_ind_msg_v01) == 1288, "NAS 0x4E indication size");
static_assert(sizeof(nas_get_lte_sib16_network_time_resp_msg_v01) == 48, "NAS 0x7E size");
static_assert(offsetof(nas_get_lte_sib16_network_time_resp_msg_v01, abs_time_valid) == 30,
              "abs_time_valid");
static_assert(offsetof(nas_get_lte_sib16_network_time_resp_msg_v01, abs_time) == 32, "abs_time");
static_assert(offsetof(nas_get_lte_sib16_network_time_resp_msg_v01, leap_sec_valid) == 40,
              "leap_sec_valid");
static_assert(offsetof(nas_get_lte_sib16_network_time_resp_msg_v01, leap_sec) == 41, "leap_sec");
static_assert(offsetof(nas_get_lte_sib16_network_time_resp_msg_v01, time_zone_valid) == 42,
              "time_zone_valid");
static_assert(offsetof(nas_get_lte_sib16_network_time_resp_msg_v01, time_zone) == 43,
              "time_zone");
static_assert(offsetof(nas_get_lte_sib16_network_time_resp_msg_v01, daylt_sav_adj_valid) == 44,
              "daylt_sav_adj_valid");
static_assert(offsetof(nas_get_lte_sib16_network_time_resp_msg_v01, daylt_sav_adj) == 45,
              "daylt_sav_adj");
static_assert(sizeof(nas_embms_tmgi_item_v01) == 9, "TMGI item size");
static_assert(sizeof(nas_embms_sig_entry_v01) == 304, "signal entry size");
static_assert(offsetof(nas_embms_tmgi_item_v01, tmgi) == 3, "TMGI bytes in an item");
static_assert(offsetof(nas_embms_sig_entry_v01, first_value) == 4, "entry first value");
static_assert(offsetof(nas_embms_sig_entry_v01, second_value) == 8, "entry second value");
static_assert(offsetof(nas_embms_sig_entry_v01, tmgi_list_len) == 12, "entry TMGI count");
static_assert(offsetof(nas_embms_sig_entry_v01, tmgi_list) == 16, "entry TMGI items");
static_assert(sizeof(nas_get_embms_sig_ext_resp_msg_v01) == 2452, "NAS 0x81 response size");
static_assert(offsetof(nas_get_embms_sig_ext_resp_msg_v01, trace_id) == 10, "0x81 trace_id");
static_assert(offsetof(nas_get_embms_sig_ext_resp_msg_v01, sig_list_valid) == 12, "list valid");
static_assert(offsetof(nas_get_embms_sig_ext_resp_msg_v01, sig_list_len) == 16, "list length");
static_assert(offsetof(nas_get_embms_sig_ext_resp_msg_v01, sig_list) == 20, "entry table");
static_assert(sizeof(nas_get_serv_cell_sib_resp_msg_v01) == 12, "NAS 0x8F response size");
static_assert(offsetof(nas_get_serv_cell_sib_resp_msg_v01, total_size_valid) == 8,
              "total_size_valid");
static_assert(offsetof(nas_get_serv_cell_sib_resp_msg_v01, total_size) == 10, "total_size");
static_assert(sizeof(nas_get_serv_cell_sib_ind_msg_v01) == 4104, "NAS 0x8F indication size");
static_assert(offsetof(nas_get_serv_cell_sib_ind_msg_v01, sib_pkt_len) == 4, "sib_pkt_len");
static_assert(offsetof(nas_get_serv_cell_sib_ind_msg_v01, sib_pkt) == 8, "sib_pkt");
#endif

#endif  // PLATFORM_ZEL_IDL_NAS_RESPONSES_V01_H_
