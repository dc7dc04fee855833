// Service-definition library: WDS request records the eMBMS library builds:
// indication registration 0x03, network interface start 0x20 and stop 0x21,
// eMBMS TMGI activation 0x65, deactivation 0x66, list query 0x67 and combined
// activation/deactivation 0x88, SAI list query 0xA0, mux data-port binding
// 0xA2, subscription binding 0xAF, content-description update 0xB5 and the
// interested-TMGI list 0xBF.
//
// Plain fixed-width data in native byte order, handed to the IDL encoder as
// they stand. Only the fields the library sets are named; every other byte is
// reserved and left zero. A TMGI is 6 bytes, most significant byte first.
// Sizes and field offsets are checked below. No state, no threads.
#ifndef PLATFORM_ZEL_IDL_WDS_REQUESTS_V01_H_
#define PLATFORM_ZEL_IDL_WDS_REQUESTS_V01_H_

#include <stddef.h>
#include <stdint.h>

#define ZEL_WDS_INDICATION_REGISTER_REQ_V01 0x0003
#define ZEL_WDS_START_NETWORK_INTERFACE_REQ_V01 0x0020
#define ZEL_WDS_STOP_NETWORK_INTERFACE_REQ_V01 0x0021
#define ZEL_WDS_EMBMS_TMGI_ACTIVATE_REQ_V01 0x0065
#define ZEL_WDS_EMBMS_TMGI_DEACTIVATE_REQ_V01 0x0066
#define ZEL_WDS_EMBMS_TMGI_LIST_QUERY_REQ_V01 0x0067
#define ZEL_WDS_EMBMS_TMGI_ACT_DEACT_REQ_V01 0x0088
#define ZEL_WDS_EMBMS_SAI_LIST_QUERY_REQ_V01 0x00A0
#define ZEL_WDS_BIND_MUX_DATA_PORT_REQ_V01 0x00A2
#define ZEL_WDS_BIND_SUBSCRIPTION_REQ_V01 0x00AF
#define ZEL_WDS_EMBMS_CONTENT_DESC_UPDATE_REQ_V01 0x00B5
#define ZEL_WDS_EMBMS_SVC_INTEREST_REQ_V01 0x00BF

#define WDS_TMGI_SIZE_V01 6
#define WDS_EMBMS_FREQ_LIST_MAX_V01 64
#define WDS_EMBMS_SAI_LIST_MAX_V01 64
#define WDS_IPV4_ADDR_LEN_V01 4
#define WDS_IPV6_ADDR_LEN_V01 16

// TMGI list kinds of request 0x67.
#define WDS_EMBMS_TMGI_LIST_ACTIVE_V01 0u
#define WDS_EMBMS_TMGI_LIST_AVAILABLE_V01 1u

// IP families of the activation's IP/port entry.
#define WDS_IP_FAMILY_IPV4_V01 4u
#define WDS_IP_FAMILY_IPV6_V01 6u

#ifdef __cplusplus
extern "C" {
#endif

// Subscriptions a WDS client can be bound to. Int-sized and spanning the whole
// int range, so that any value a caller passes is carried unchanged.
typedef enum {
  WDS_BIND_SUBSCRIPTION_ENUM_MIN_ENUM_VAL_V01 = -2147483647,
  WDS_DEFAULT_SUBS_V01 = 0x0000,
  WDS_PRIMARY_SUBS_V01 = 0x0001,
  WDS_SECONDARY_SUBS_V01 = 0x0002,
  WDS_TERTIARY_SUBS_V01 = 0x0003,
  WDS_BIND_SUBSCRIPTION_ENUM_MAX_ENUM_VAL_V01 = 2147483647
} wds_bind_subscription_enum_v01;

// Request 0x03: four registrations, each a (present, value) byte pair.
typedef struct {
  uint8_t reg_0_valid;   // 0
  uint8_t reg_0;         // 1
  uint8_t reserved_2[10];
  uint8_t reg_12_valid;  // 12
  uint8_t reg_12;        // 13
  uint8_t reserved_14[8];
  uint8_t reg_22_valid;  // 22
  uint8_t reg_22;        // 23
  uint8_t reserved_24[6];
  uint8_t reg_30_valid;  // 30
  uint8_t reg_30;        // 31
  uint8_t reserved_32[358];
} wds_indication_register_req_msg_v01;

// Request 0x20: every parameter optional; the library sets only the one at
// offset 472 (present flag at 468).
typedef struct {
  uint8_t reserved_0[468];
  uint8_t opt_472_valid;  // 468
  uint8_t reserved_469[3];
  int32_t opt_472;        // 472
  uint8_t reserved_476[244];
} wds_start_network_interface_req_msg_v01;

// Request 0x21.
typedef struct {
  uint32_t pkt_data_handle;
  uint8_t reserved_4[4];
} wds_stop_network_interface_req_msg_v01;

// The activation part of requests 0x65 and 0x88, from the preemption priority
// on: frequencies, SAIs and one IP/port entry.
typedef struct {
  uint8_t preemption_priority_valid;                 // +0
  uint8_t reserved_1[3];
  int32_t preemption_priority;                       // +4
  uint8_t earfcn_list_valid;                         // +8
  uint8_t reserved_9[3];
  uint32_t earfcn_list_len;                          // +12
  uint16_t earfcn_list[WDS_EMBMS_FREQ_LIST_MAX_V01];  // +16
  uint8_t sai_list_valid;                            // +144
  uint8_t reserved_145[3];
  uint32_t sai_list_len;                             // +148
  uint32_t sai_list[WDS_EMBMS_SAI_LIST_MAX_V01];      // +152
  uint8_t reserved_408[264];
  uint8_t ip_addr_valid;                             // +672: IPv4 or IPv6 entry packed
  uint8_t reserved_673[3];
  uint32_t ip_family;                                // +676: WDS_IP_FAMILY_*_V01
  uint8_t ipv4_addr_valid;                           // +680
  uint8_t reserved_681[3];
  uint8_t ipv4_addr[WDS_IPV4_ADDR_LEN_V01];           // +684
  uint8_t ipv6_addr_valid;                           // +688
  uint8_t ipv6_addr[WDS_IPV6_ADDR_LEN_V01];           // +689
  uint8_t port_valid;                                // +705: any entry packed
  uint16_t port;                                     // +706
} wds_embms_tmgi_activation_info_v01;

// Request 0x65.
typedef struct {
  uint8_t tmgi[WDS_TMGI_SIZE_V01];  // 0
  uint8_t reserved_6[6];
  wds_embms_tmgi_activation_info_v01 info;  // 12
} wds_embms_tmgi_activate_req_msg_v01;

// Request 0x66.
typedef struct {
  uint8_t tmgi[WDS_TMGI_SIZE_V01];  // 0
  uint8_t reserved_6[6];
} wds_embms_tmgi_deactivate_req_msg_v01;

// Request 0x67.
typedef struct {
  uint32_t list_type;  // WDS_EMBMS_TMGI_LIST_*_V01
  uint8_t reserved_4[4];
} wds_embms_tmgi_list_query_req_msg_v01;

// Request 0x88.
typedef struct {
  uint8_t act_tmgi[WDS_TMGI_SIZE_V01];    // 0
  uint8_t reserved_6[2];
  uint8_t deact_tmgi[WDS_TMGI_SIZE_V01];  // 8
  uint8_t reserved_14[6];
  wds_embms_tmgi_activation_info_v01 info;  // 20
} wds_embms_tmgi_act_deact_req_msg_v01;

// Request 0xA0: no parameters.
typedef struct {
  uint8_t no_params;
} wds_embms_sai_list_query_req_msg_v01;

// Request 0xA2.
typedef struct {
  uint8_t ep_id_valid;  // 0
  uint8_t reserved_1[3];
  uint32_t ep_type;     // 4
  uint32_t iface_id;    // 8
  uint8_t mux_id_valid;  // 12
  uint8_t mux_id;        // 13
  uint8_t reserved_14[10];
} wds_bind_mux_data_port_req_msg_v01;

// Request 0xAF.
typedef struct {
  uint32_t bind_subs;  // wds_bind_subscription_enum_v01, carried as its 32 bits
} wds_bind_subscription_req_msg_v01;

// One optional 32-bit parameter of request 0xB5.
typedef struct {
  uint8_t valid;
  uint8_t reserved_1[3];
  int32_t value;
} wds_embms_content_param_v01;

// Request 0xB5. The first parameter's pair starts at offset 10 (value at 12);
// the other sixteen follow as aligned 8-byte pairs from offset 16.
typedef struct {
  uint8_t tmgi[WDS_TMGI_SIZE_V01];  // 0
  uint8_t reserved_6[4];
  uint8_t obj_delivery_duration_valid;  // 10
  uint8_t reserved_11;
  int32_t obj_delivery_duration;        // 12
  wds_embms_content_param_v01 session_fec_redundancy_lvl;  // 16
  wds_embms_content_param_v01 service_type;                // 24
  wds_embms_content_param_v01 priority;                    // 32
  wds_embms_content_param_v01 media_data_rate_1;           // 40
  wds_embms_content_param_v01 media_data_rate_2;           // 48
  wds_embms_content_param_v01 media_data_rate_3;           // 56
  wds_embms_content_param_v01 media_data_rate_4;           // 64
  wds_embms_content_param_v01 tsi;                         // 72
  wds_embms_content_param_v01 toi;                         // 80
  wds_embms_content_param_v01 obj_size;                    // 88
  wds_embms_content_param_v01 symbol_size;                 // 96
  wds_embms_content_param_v01 obj_fec_redundancy_lvl;      // 104
  wds_embms_content_param_v01 status_tsi;                  // 112
  wds_embms_content_param_v01 status_toi;                  // 120
  wds_embms_content_param_v01 status;                      // 128
  wds_embms_content_param_v01 status_last_decoding_esi;    // 136
} wds_embms_content_desc_update_req_msg_v01;

// Request 0xBF. The library sends its interest list through the data-call
// library and leaves this record zero, so its fields are not laid out here.
typedef struct {
  uint8_t opaque[1032];
} wds_embms_svc_interest_req_msg_v01;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(wds_bind_subscription_enum_v01) == 4, "WDS subscription enum is int-sized");
static_assert(sizeof(wds_indication_register_req_msg_v01) == 390, "WDS 0x03 request size");
static_assert(offsetof(wds_indication_register_req_msg_v01, reg_12_valid) == 12, "0x03 pair 12");
static_assert(offsetof(wds_indication_register_req_msg_v01, reg_22_valid) == 22, "0x03 pair 22");
static_assert(offsetof(wds_indication_register_req_msg_v01, reg_30_valid) == 30, "0x03 pair 30");
static_assert(sizeof(wds_start_network_interface_req_msg_v01) == 720, "WDS 0x20 request size");
static_assert(offsetof(wds_start_network_interface_req_msg_v01, opt_472_valid) == 0x1D4,
              "0x20 flag offset");
static_assert(offsetof(wds_start_network_interface_req_msg_v01, opt_472) == 0x1D8,
              "0x20 value offset");
static_assert(sizeof(wds_stop_network_interface_req_msg_v01) == 8, "WDS 0x21 request size");

static_assert(sizeof(wds_embms_tmgi_activation_info_v01) == 708, "activation part size");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, preemption_priority) == 4, "prio");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, earfcn_list_valid) == 8, "earfcn");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, earfcn_list_len) == 12, "earfcn n");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, earfcn_list) == 16, "earfcns");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, sai_list_valid) == 144, "sai");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, sai_list_len) == 148, "sai n");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, sai_list) == 152, "sais");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, ip_addr_valid) == 672, "ip");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, ip_family) == 676, "ip family");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, ipv4_addr_valid) == 680, "ipv4");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, ipv4_addr) == 684, "ipv4 addr");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, ipv6_addr_valid) == 688, "ipv6");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, ipv6_addr) == 689, "ipv6 addr");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, port_valid) == 705, "port flag");
static_assert(offsetof(wds_embms_tmgi_activation_info_v01, port) == 706, "port");
static_assert(sizeof(wds_embms_tmgi_activate_req_msg_v01) == 720, "WDS 0x65 request size");
static_assert(offsetof(wds_embms_tmgi_activate_req_msg_v01, info) == 12, "0x65 body offset");
static_assert(sizeof(wds_embms_tmgi_deactivate_req_msg_v01) == 12, "WDS 0x66 request size");
static_assert(sizeof(wds_embms_tmgi_list_query_req_msg_v01) == 8, "WDS 0x67 request size");
static_assert(sizeof(wds_embms_tmgi_act_deact_req_msg_v01) == 728, "WDS 0x88 request size");
static_assert(offsetof(wds_embms_tmgi_act_deact_req_msg_v01, deact_tmgi) == 8, "0x88 deact");
static_assert(offsetof(wds_embms_tmgi_act_deact_req_msg_v01, info) == 20, "0x88 body offset");
static_assert(sizeof(wds_embms_sai_list_query_req_msg_v01) == 1, "WDS 0xA0 request size");
static_assert(sizeof(wds_bind_mux_data_port_req_msg_v01) == 24, "WDS 0xA2 request size");
static_assert(offsetof(wds_bind_mux_data_port_req_msg_v01, ep_type) == 4, "0xA2 ep_type");
static_assert(offsetof(wds_bind_mux_data_port_req_msg_v01, iface_id) == 8, "0xA2 iface_id");
static_assert(offsetof(wds_bind_mux_data_port_req_msg_v01, mux_id_valid) == 12, "0xA2 mux flag");
static_assert(offsetof(wds_bind_mux_data_port_req_msg_v01, mux_id) == 13, "0xA2 mux id");
static_assert(sizeof(wds_bind_subscription_req_msg_v01) == 4, "WDS 0xAF request size");
static_assert(sizeof(wds_embms_content_param_v01) == 8, "content parameter pair size");
static_assert(offsetof(wds_embms_content_desc_update_req_msg_v01, obj_delivery_duration_valid) ==
                  10, "0xB5 first flag");
static_assert(offsetof(wds_embms_content_desc_update_req_msg_v01, obj_delivery_duration) == 12,
              "0xB5 first value");
static_assert(offsetof(wds_embms_content_desc_update_req_msg_v01, session_fec_redundancy_lvl) ==
                  16, "0xB5 second pair");
static_assert(offsetof(wds_embms_content_desc_update_req_msg_v01, tsi) == 72, "0xB5 tsi");
static_assert(offsetof(wds_embms_content_desc_update_req_msg_v01, status_last_decoding_esi) ==
                  136, "0xB5 last pair");
static_assert(sizeof(wds_embms_content_desc_update_req_msg_v01) == 144, "WDS 0xB5 request size");
static_assert(sizeof(wds_embms_svc_interest_req_msg_v01) == 1032, "WDS 0xBF request size");
#endif

#endif  // PLATFORM_ZEL_IDL_WDS_REQUESTS_V01_H_
