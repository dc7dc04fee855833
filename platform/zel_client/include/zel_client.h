// Modem control-message client library API as the eMBMS library uses it:
// service notifiers, one client per modem service, synchronous raw sends, and
// the indication / error callbacks of a client.
//
// Host builds link the in-process simulator in platform/zel_client (its
// control API is sim/zel_client_sim.h); device builds link the platform's own
// library.
//
// Threads and ordering, as the library guarantees them:
// - Every callback (notifier, indication, service error) runs on one of the
//   library's own threads, never inline inside a call made by the caller.
// - Callbacks of one handle arrive one at a time, in the order of the events.
// - A service that is already up when a notifier callback is registered is
//   reported up (event ZEL_CLIENT_SERVICE_UP) as well.
// - Once zel_client_release(h) has returned, no callback for h starts. It does
//   not wait for a callback of h already running, so it may be called from
//   inside a callback.
// - Handles are never reused; a released handle stays invalid for good.
// - zel_client_send_raw_msg_sync blocks the calling thread until the answer
//   or the timeout, and never writes more than the given response capacity.
#ifndef PLATFORM_ZEL_CLIENT_H_
#define PLATFORM_ZEL_CLIENT_H_

#include <stdint.h>

#include "zel_idl.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results: 0 success, every failure negative.
enum {
  ZEL_CLIENT_NO_ERR = 0,
  ZEL_CLIENT_INTERNAL_ERR = -1,
  ZEL_CLIENT_SERVICE_ERR = -2,         // the service is not available
  ZEL_CLIENT_TIMEOUT_ERR = -3,         // no answer within the timeout
  ZEL_CLIENT_PARAM_ERR = -4,           // a null or invalid argument
  ZEL_CLIENT_INVALID_HANDLE_ERR = -5,  // unknown, released or wrong kind of handle
  ZEL_CLIENT_BUFFER_TOO_SMALL_ERR = -6,
  ZEL_CLIENT_TRANSPORT_ERR = -7,       // the request could not be delivered
};

// A notifier or client handle; opaque to callers.
typedef struct zel_client_struct zel_client_struct;

// OS-parameter block handed to notifier and client creation. Callers keep it
// in static storage and never read it.
typedef struct {
  uint64_t reserved[14];
} zel_client_os_params;

typedef enum {
  ZEL_CLIENT_SERVICE_UP = 0,
  ZEL_CLIENT_SERVICE_DOWN = 1,
} zel_client_notify_event_type;

// Service notifier: (notifier, service object, event, user data).
typedef void (*zel_client_notify_cb)(zel_client_struct* notifier,
                                     zel_idl_service_object* service_obj,
                                     zel_client_notify_event_type event, void* notify_cb_data);

// Indication of a client: (client, message id, payload, payload length, data).
// The payload is valid only for the duration of the call.
typedef void (*zel_client_ind_cb)(zel_client_struct* user_handle, unsigned int msg_id,
                                  void* ind_buf, unsigned int ind_buf_len, void* ind_cb_data);

// Service error of a client: (client, error, data).
typedef void (*zel_client_error_cb)(zel_client_struct* user_handle, int error,
                                    void* err_cb_data);

// Creates a notifier for the service in *user_handle.
int zel_client_notifier_init(zel_idl_service_object* service_obj,
                             zel_client_os_params* os_params, zel_client_struct** user_handle);

// Sets the notifier's callback; the service's current state (if up) and every
// later up / down change are reported to it.
int zel_client_register_notify_cb(zel_client_struct* user_handle, zel_client_notify_cb notify_cb,
                                  void* notify_cb_data);

// Creates a client of the service in *user_handle, waiting up to timeout
// milliseconds for the service to be up. On failure *user_handle is null.
int zel_client_init_instance(zel_idl_service_object* service_obj, int instance_id,
                             zel_client_ind_cb ind_cb, void* ind_cb_data,
                             zel_client_os_params* os_params, unsigned int timeout,
                             zel_client_struct** user_handle);

int zel_client_register_error_cb(zel_client_struct* user_handle, zel_client_error_cb err_cb,
                                 void* err_cb_data);

// Releases a notifier or a client (see the release guarantee above).
int zel_client_release(zel_client_struct* user_handle);

// Sends one encoded request and waits for its encoded response. On success the
// response payload is in resp_buf and its length in *resp_buf_recv_len.
int zel_client_send_raw_msg_sync(zel_client_struct* user_handle, unsigned int msg_id,
                                 void* req_buf, unsigned int req_buf_len, void* resp_buf,
                                 unsigned int resp_buf_len, unsigned int* resp_buf_recv_len,
                                 unsigned int timeout_msecs);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(zel_client_os_params) == 112, "OS-parameter block is 112 bytes");
#endif

#endif  // PLATFORM_ZEL_CLIENT_H_
