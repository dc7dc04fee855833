// Interface-description (IDL) library API as the library uses it: service
// objects, message kinds and the encode / decode of one message payload.
//
// Host builds link the stand-in in platform/zel_idl; device builds link the
// platform's own library. All calls may be made from any thread: they keep no
// state between calls (the stand-in's call record and forced results are
// guarded by its own lock, see sim/zel_idl_sim.h).
#ifndef PLATFORM_ZEL_IDL_H_
#define PLATFORM_ZEL_IDL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One modem service's message catalogue. Owned by the service-definition
// library (nas/wds/dsd_service_v01.h); callers only pass the pointer on.
typedef struct zel_idl_service_object zel_idl_service_object;

// The kind of a message. ZEL_IDL_NUM_MSG_TYPES (3) is no valid kind; the
// enumeration is int-sized so that any int value can be carried.
typedef enum {
  ZEL_IDL_REQUEST = 0,
  ZEL_IDL_RESPONSE = 1,
  ZEL_IDL_INDICATION = 2,
  ZEL_IDL_NUM_MSG_TYPES = 3,
  ZEL_IDL_TYPE_OF_MESSAGE_MAX = 0x7FFFFFFF
} zel_idl_type_of_message_type;

// Result codes: 0 is success, every failure is negative.
enum {
  ZEL_IDL_LIB_NO_ERR = 0,
  ZEL_IDL_LIB_PARAMETER_ERROR = -1,       // null pointer argument
  ZEL_IDL_LIB_INVALID_SERVICE = -2,       // null or unknown service object
  ZEL_IDL_LIB_INVALID_MESSAGE_TYPE = -3,  // kind is not request/response/indication
  ZEL_IDL_LIB_MESSAGE_ID_NOT_FOUND = -4,
  ZEL_IDL_LIB_BUFFER_TOO_SMALL = -5,      // encoded message does not fit the buffer
  ZEL_IDL_LIB_LENGTH_INCONSISTENCY = -6,  // payload inconsistent with the message
};

// Service number carried by a service object (1 WDS, 3 NAS, 16 DSD).
int32_t zel_idl_get_service_id(const zel_idl_service_object* service, uint32_t* service_id);

// Largest encoded size of one message, in *max_len. 0 on success.
int32_t zel_idl_get_max_message_len(const zel_idl_service_object* service,
                                    zel_idl_type_of_message_type kind, uint16_t message_id,
                                    uint32_t* max_len);

// Encodes the record |c_struct| of |c_struct_len| bytes into at most |buf_len|
// bytes at |buf|; the encoded size goes to *encoded_len. Negative on failure.
int32_t zel_idl_message_encode(const zel_idl_service_object* service,
                               zel_idl_type_of_message_type kind, uint16_t message_id,
                               const void* c_struct, uint32_t c_struct_len, void* buf,
                               uint32_t buf_len, uint32_t* encoded_len);

// Decodes |buf_len| payload bytes into the record |c_struct| of |c_struct_len|
// bytes. Never writes past |c_struct_len|. 0 on success.
int32_t zel_idl_message_decode(const zel_idl_service_object* service,
                               zel_idl_type_of_message_type kind, uint16_t message_id,
                               const void* buf, uint32_t buf_len, void* c_struct,
                               uint32_t c_struct_len);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_ZEL_IDL_H_
