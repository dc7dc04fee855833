// Data-call library API as the eMBMS library uses it: library start and
// release, data service handles with their event callback, the eMBMS data
// call, TMGI activation and deactivation, TMGI list queries, content
// descriptions, the service interest list and tune-away information.
//
// Host builds link the in-process simulator in platform/kep (its control API
// is sim/kep_sim.h); device builds link the platform's own library.
//
// Threads and ordering, as the library guarantees them:
// - The start completion and every event callback run on one of the
//   library's own threads, never inline inside a call made by the caller
//   (the completion may run before kep_init_ex has returned).
// - Events of one handle arrive one at a time, in the order they were raised.
// - The event information handed to a callback is valid only during that
//   call; a callee that needs it afterwards copies its KEP_EVT_INFO_SIZE bytes.
// - Once kep_rel_data_srvc_hndl(h) has returned, no event for h starts. It
//   waits for an event of h that is running on another thread (so the caller
//   must not hold a lock that its event callback takes), and does not wait
//   when called from inside that callback. kep_release does the same for
//   every handle.
// - Handles are never reused; a released handle stays invalid for good.
// - kep_embms_tmgi_list_query fills its result before it returns.
//
// Layouts: event information, the list query result and the records passed
// in are fixed byte layouts in native byte order. The structs below have no
// implicit padding (reserved bytes are spelled out) and their offsets and
// sizes are checked at compile time; read them with memcpy, not by casting a
// pointer of unknown alignment. This is a C++ header (C linkage for the
// calls).
#ifndef PLATFORM_KEP_H_
#define PLATFORM_KEP_H_

#include <stddef.h>
#include <stdint.h>

extern "C" {

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------
enum : int {
  KEP_SUCCESS = 0,
  KEP_ERROR = -1,                // the call failed
  KEP_ERROR_BAD_PARAM = -2,      // a null or out-of-range argument
  KEP_ERROR_BAD_HANDLE = -3,     // null, unknown or released handle
  KEP_ERROR_NOT_INITIALIZED = -4,
  KEP_ERROR_SUBSYSTEM_DOWN = -5, // the subsystem restarted: handles are gone
  KEP_ERROR_ALREADY_INITIALIZED = 104,
};

// Modes of kep_init_ex.
enum : int {
  KEP_INIT_MODE_NORMAL = 0,
  KEP_INIT_MODE_RESTART = 2,  // first start after the subsystem restarted
};

// ---------------------------------------------------------------------------
// Handles and callbacks
// ---------------------------------------------------------------------------
typedef struct kep_data_srvc_s* kep_data_srvc_hndl;

// Event numbers.
typedef uint32_t kep_net_evt_t;
enum : uint32_t {
  KEP_EVT_NET_CONNECTED = 1,  // eMBMS data call is up
  KEP_EVT_NET_NO_NET = 2,     // call ended or did not come up
  KEP_NET_TMGI_ACTIVATED = 10,
  KEP_NET_TMGI_DEACTIVATED = 11,
  KEP_NET_TMGI_ACTIVATED_DEACTIVATED = 12,
  KEP_NET_TMGI_LIST_CHANGED = 13,
  KEP_NET_SAI_LIST_CHANGED = 14,
  KEP_NET_CONTENT_DESC_CONTROL = 15,
  KEP_NET_TMGI_SERVICE_INTERESTED = 16,
  KEP_NET_TUNEAWAY_INFO = 20,
};

// Event information: KEP_EVT_INFO_SIZE bytes; the payload of every event
// starts at KEP_EVT_INFO_PAYLOAD_OFFSET (the bytes before it are the
// library's own).
#define KEP_EVT_INFO_SIZE 9640
#define KEP_EVT_INFO_PAYLOAD_OFFSET 24
typedef struct evt_info_s {
  uint8_t bytes[KEP_EVT_INFO_SIZE];
} evt_info_s;

typedef void (*kep_init_cb_t)(void* user_data);
typedef void (*kep_net_ev_cb_t)(kep_data_srvc_hndl hndl, void* user_data, kep_net_evt_t evt,
                                const evt_info_s* info);

// ---------------------------------------------------------------------------
// Records passed in
// ---------------------------------------------------------------------------
#define KEP_TMGI_SIZE 6  // most significant byte first

// kep_set_data_call_param.
enum : int32_t { KEP_CALL_PARAM_EXT_TECH = 11 };
typedef struct {
  const void* buf_val;
  int32_t num_val;
} kep_call_param_value_t;

// kep_get_call_tech.
enum : uint32_t { KEP_EXT_TECH_EMBMS = 3 };

// kep_get_device_name: buffer length the caller passes.
#define KEP_DEVICE_NAME_BUF_LEN 13

// kep_embms_tmgi_list_query.
enum : uint32_t {
  KEP_TMGI_LIST_ACTIVE = 0,
  KEP_TMGI_LIST_AVAILABLE = 1,
  KEP_TMGI_LIST_OOS_WARNING = 2,  // events only
};

// kep_embms_content_desc_update.
#define KEP_CONTENT_DESC_MAX_PAIRS 64
typedef struct {
  uint32_t param_code;
  uint32_t param_value;
} kep_embms_content_desc_t;

// ---------------------------------------------------------------------------
// Event payloads (offsets relative to KEP_EVT_INFO_PAYLOAD_OFFSET)
// ---------------------------------------------------------------------------
// Events 10 and 11.
typedef struct {
  uint32_t status;
  uint8_t tmgi[KEP_TMGI_SIZE];
  uint8_t reserved0[2];
  uint8_t tranx_id_valid;
  uint8_t reserved1;
  int16_t tranx_id;
} kep_embms_tmgi_status_evt_t;

// Event 12.
typedef struct {
  uint32_t act_status;
  uint8_t act_tmgi[KEP_TMGI_SIZE];
  uint8_t reserved0[2];
  uint32_t deact_status;
  uint8_t deact_tmgi[KEP_TMGI_SIZE];
  uint8_t reserved1[2];
} kep_embms_tmgi_act_deact_evt_t;

// TMGI list block: event 13 and the list query result.
#define KEP_TMGI_LIST_MAX 128
typedef struct {
  uint8_t tmgi[KEP_TMGI_SIZE];
  uint8_t reserved[2];
} kep_embms_tmgi_entry_t;
typedef struct {
  uint8_t list_valid;
  uint8_t reserved0[3];
  uint32_t list_type;
  uint32_t list_len;
  kep_embms_tmgi_entry_t list[KEP_TMGI_LIST_MAX];
  uint8_t warn_reason_valid;
  uint8_t reserved1[3];
  uint32_t warn_reason;
} kep_embms_tmgi_list_t;

// Result of kep_embms_tmgi_list_query.
typedef struct {
  uint32_t result;  // 0 success
  uint8_t reserved[4];
  kep_embms_tmgi_list_t tmgi_list;
} kep_embms_tmgi_list_query_result_t;

// Event 14.
#define KEP_SAI_FREQ_MAX 18
#define KEP_SAI_PER_FREQ_MAX 64
typedef struct {
  uint16_t freq;
  uint8_t is_serving_freq;  // exactly 1: serving frequency
  uint8_t reserved0;
  uint8_t sai_count;
  uint8_t reserved1[3];
  uint32_t sai[KEP_SAI_PER_FREQ_MAX];
} kep_embms_sai_freq_t;
typedef struct {
  uint32_t freq;
  uint8_t is_serving_freq;
  uint8_t reserved0[3];
  uint8_t sai_count;
  uint8_t reserved1[3];
  uint32_t sai[KEP_SAI_PER_FREQ_MAX];
} kep_embms_sai_freq_ext_t;
typedef struct {
  uint8_t sai_list_valid;
  uint8_t reserved0[3];
  uint32_t sai_list_len;
  kep_embms_sai_freq_t sai_list[KEP_SAI_FREQ_MAX];
  uint8_t reserved1[4];
  uint8_t sai_list_ext_valid;
  uint8_t reserved2[3];
  uint32_t sai_list_ext_len;
  kep_embms_sai_freq_ext_t sai_list_ext[KEP_SAI_FREQ_MAX];
} kep_embms_sai_list_evt_t;

// Event 15.
typedef struct {
  uint8_t tmgi[KEP_TMGI_SIZE];
  uint8_t reserved0[2];
  uint8_t tranx_id_valid;
  uint8_t reserved1;
  int16_t tranx_id;
  uint8_t content_control_valid;
  uint8_t reserved2[3];
  uint32_t content_control;
  uint8_t status_control_valid;
  uint8_t reserved3[3];
  uint32_t status_control;
} kep_embms_content_desc_control_evt_t;

// Event 16.
typedef struct {
  uint8_t tranx_id_valid;
  uint8_t reserved0;
  int16_t tranx_id;
} kep_embms_svc_interest_evt_t;

// Event 20.
#define KEP_TUNEAWAY_MAX 15
typedef struct {
  uint32_t value;
  uint8_t tmgi[KEP_TMGI_SIZE];
  uint8_t reserved[2];
} kep_embms_tuneaway_entry_t;
typedef struct {
  uint32_t tranx_id;
  uint8_t list_valid;
  uint8_t reserved0[3];
  uint32_t list_len;
  kep_embms_tuneaway_entry_t list[KEP_TUNEAWAY_MAX];
} kep_embms_tuneaway_evt_t;

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------
// Starts the library. 0: started, |cb| runs once on a library thread when
// the start completes; KEP_ERROR_ALREADY_INITIALIZED: already started, no
// completion; other: refused.
int kep_init_ex(int mode, kep_init_cb_t cb, void* user_data);
// Releases the library; every handle becomes invalid. 0: released.
int kep_release(int mode);

// A new data service handle whose events go to |cb| with |user_data|; null on
// failure.
kep_data_srvc_hndl kep_get_data_srvc_hndl(kep_net_ev_cb_t cb, void* user_data);
// Releases |hndl| (see the ordering notes above). 0: released.
int kep_rel_data_srvc_hndl(kep_data_srvc_hndl hndl);

int kep_set_data_call_param(kep_data_srvc_hndl hndl, int32_t param_id,
                            const kep_call_param_value_t* value);
// Requests the eMBMS data call; the outcome is event 1 or 2.
int kep_embms_enable(kep_data_srvc_hndl hndl);
// Writes at most |len| bytes of the interface name; a name of |len| or more
// characters fills the buffer with no terminating zero.
int kep_get_device_name(kep_data_srvc_hndl hndl, char* buf, int len);
int kep_get_call_tech(kep_data_srvc_hndl hndl, uint32_t* call_tech);

// |tmgi| points to KEP_TMGI_SIZE bytes; a null list goes with a count of 0.
// The answer is event 10 (or 11) carrying |dbg_trace_id|.
int kep_embms_tmgi_activate(kep_data_srvc_hndl hndl, const uint8_t* tmgi,
                            const uint32_t* earfcn_list, uint32_t earfcn_count,
                            int32_t preemption_priority, const uint32_t* sai_list,
                            uint32_t sai_count, int32_t dbg_trace_id);
// The answer is event 11 carrying |dbg_trace_id|.
int kep_embms_tmgi_deactivate(kep_data_srvc_hndl hndl, const uint8_t* tmgi, int32_t dbg_trace_id);
// The answer is event 12.
int kep_embms_tmgi_activate_deactivate(kep_data_srvc_hndl hndl, const uint8_t* act_tmgi,
                                       const uint32_t* earfcn_list, uint32_t earfcn_count,
                                       int32_t preemption_priority, const uint8_t* deact_tmgi,
                                       const uint32_t* sai_list, uint32_t sai_count,
                                       int32_t dbg_trace_id);
// Synchronous: |result| (zeroed by the caller) is filled before the return.
int kep_embms_tmgi_list_query(kep_data_srvc_hndl hndl, uint32_t list_type,
                              kep_embms_tmgi_list_query_result_t* result, int32_t dbg_trace_id);
int kep_embms_content_desc_update(kep_data_srvc_hndl hndl, const uint8_t* tmgi,
                                  uint8_t param_list_valid, uint32_t param_count,
                                  const kep_embms_content_desc_t* params, int32_t dbg_trace_id);
// |tmgi_list| holds |count| pointers to KEP_TMGI_SIZE bytes each.
int kep_embms_svc_interest_list(kep_data_srvc_hndl hndl, const uint8_t* const* tmgi_list,
                                uint32_t count, int32_t dbg_trace_id);
// The answer is event 20 carrying |tranx_id|.
int kep_embms_get_tuneaway_info(kep_data_srvc_hndl hndl, uint32_t tranx_id);

}  // extern "C"

// Layout checks: absolute offsets in the event information as the eMBMS
// library reads them.
#define KEP_EVT_OFF(type, field) (KEP_EVT_INFO_PAYLOAD_OFFSET + offsetof(type, field))
static_assert(sizeof(evt_info_s) == 9640, "event information size");
static_assert(KEP_EVT_OFF(kep_embms_tmgi_status_evt_t, status) == 24, "status");
static_assert(KEP_EVT_OFF(kep_embms_tmgi_status_evt_t, tmgi) == 28, "tmgi");
static_assert(KEP_EVT_OFF(kep_embms_tmgi_status_evt_t, tranx_id_valid) == 36, "tranx valid");
static_assert(KEP_EVT_OFF(kep_embms_tmgi_status_evt_t, tranx_id) == 38, "tranx id");
static_assert(sizeof(kep_embms_tmgi_status_evt_t) == 16, "event 10/11 size");
static_assert(KEP_EVT_OFF(kep_embms_tmgi_act_deact_evt_t, act_status) == 24, "act status");
static_assert(KEP_EVT_OFF(kep_embms_tmgi_act_deact_evt_t, act_tmgi) == 28, "act tmgi");
static_assert(KEP_EVT_OFF(kep_embms_tmgi_act_deact_evt_t, deact_status) == 36, "deact status");
static_assert(KEP_EVT_OFF(kep_embms_tmgi_act_deact_evt_t, deact_tmgi) == 40, "deact tmgi");
static_assert(sizeof(kep_embms_tmgi_entry_t) == 8, "tmgi entry");
static_assert(offsetof(kep_embms_tmgi_list_t, list_type) == 4, "list type");
static_assert(offsetof(kep_embms_tmgi_list_t, list_len) == 8, "list len");
static_assert(offsetof(kep_embms_tmgi_list_t, list) == 12, "list");
static_assert(offsetof(kep_embms_tmgi_list_t, warn_reason_valid) == 1036, "warn valid");
static_assert(offsetof(kep_embms_tmgi_list_t, warn_reason) == 1040, "warn reason");
static_assert(sizeof(kep_embms_tmgi_list_t) == 1044, "tmgi list block size");
static_assert(offsetof(kep_embms_tmgi_list_query_result_t, tmgi_list) == 8, "query block");
static_assert(sizeof(kep_embms_tmgi_list_query_result_t) == 1052, "query result size");
static_assert(sizeof(kep_embms_sai_freq_t) == 264, "sai entry");
static_assert(offsetof(kep_embms_sai_freq_t, is_serving_freq) == 2, "sai flag");
static_assert(offsetof(kep_embms_sai_freq_t, sai_count) == 4, "sai count");
static_assert(offsetof(kep_embms_sai_freq_t, sai) == 8, "sais");
static_assert(sizeof(kep_embms_sai_freq_ext_t) == 268, "sai ext entry");
static_assert(offsetof(kep_embms_sai_freq_ext_t, is_serving_freq) == 4, "sai ext flag");
static_assert(offsetof(kep_embms_sai_freq_ext_t, sai_count) == 8, "sai ext count");
static_assert(offsetof(kep_embms_sai_freq_ext_t, sai) == 12, "sai ext sais");
static_assert(KEP_EVT_OFF(kep_embms_sai_list_evt_t, sai_list_valid) == 24, "sai valid");
static_assert(KEP_EVT_OFF(kep_embms_sai_list_evt_t, sai_list_len) == 28, "sai len");
static_assert(KEP_EVT_OFF(kep_embms_sai_list_evt_t, sai_list) == 32, "sai list");
static_assert(KEP_EVT_OFF(kep_embms_sai_list_evt_t, sai_list_ext_valid) == 4788, "ext valid");
static_assert(KEP_EVT_OFF(kep_embms_sai_list_evt_t, sai_list_ext_len) == 4792, "ext len");
static_assert(KEP_EVT_OFF(kep_embms_sai_list_evt_t, sai_list_ext) == 4796, "ext list");
static_assert(KEP_EVT_INFO_PAYLOAD_OFFSET + sizeof(kep_embms_sai_list_evt_t) <= KEP_EVT_INFO_SIZE,
              "sai event fits");
static_assert(KEP_EVT_OFF(kep_embms_content_desc_control_evt_t, tmgi) == 24, "cd tmgi");
static_assert(KEP_EVT_OFF(kep_embms_content_desc_control_evt_t, tranx_id_valid) == 32, "cd tv");
static_assert(KEP_EVT_OFF(kep_embms_content_desc_control_evt_t, tranx_id) == 34, "cd tranx");
static_assert(KEP_EVT_OFF(kep_embms_content_desc_control_evt_t, content_control_valid) == 36,
              "cd content valid");
static_assert(KEP_EVT_OFF(kep_embms_content_desc_control_evt_t, content_control) == 40,
              "cd content");
static_assert(KEP_EVT_OFF(kep_embms_content_desc_control_evt_t, status_control_valid) == 44,
              "cd status valid");
static_assert(KEP_EVT_OFF(kep_embms_content_desc_control_evt_t, status_control) == 48,
              "cd status");
static_assert(KEP_EVT_OFF(kep_embms_svc_interest_evt_t, tranx_id_valid) == 24, "si valid");
static_assert(KEP_EVT_OFF(kep_embms_svc_interest_evt_t, tranx_id) == 26, "si tranx");
static_assert(KEP_EVT_OFF(kep_embms_tuneaway_evt_t, tranx_id) == 24, "ta tranx");
static_assert(KEP_EVT_OFF(kep_embms_tuneaway_evt_t, list_valid) == 28, "ta valid");
static_assert(KEP_EVT_OFF(kep_embms_tuneaway_evt_t, list_len) == 32, "ta len");
static_assert(KEP_EVT_OFF(kep_embms_tuneaway_evt_t, list) == 36, "ta list");
static_assert(sizeof(kep_embms_tuneaway_entry_t) == 12, "ta entry");
static_assert(sizeof(kep_embms_content_desc_t) == 8, "content desc pair");

#endif  // PLATFORM_KEP_H_
