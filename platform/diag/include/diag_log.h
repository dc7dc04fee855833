// Diagnostic log library API as the eMBMS library uses it: library init and
// deinit, the status query of a log code, and the allocate / commit of one
// log record.
//
// Host builds link the in-process stand-in in platform/diag (its control API
// is sim/diag_sim.h); device builds link the platform's own library.
//
// Every call is synchronous, thread-safe and callable from any thread; the
// library starts no thread and calls nothing back.
#ifndef PLATFORM_DIAG_LOG_H_
#define PLATFORM_DIAG_LOG_H_

#include <stdint.h>

// Bytes at the start of every record that belong to the library (its log
// header); the caller writes only after them.
#define DIAG_LOG_HEADER_SIZE 12

extern "C" {

// Initialises the library; |param| is reserved (null). True on success.
bool Diag_FRB_Init(void* param);
// Deinitialises the library. True on success.
bool Diag_FRB_DeInit(void);
// True when the platform collects |log_code|.
bool log_status(int32_t log_code);
// A writable record of |length| bytes (at least DIAG_LOG_HEADER_SIZE) for
// |log_code|, its header filled in; null when no record can be had.
void* log_alloc(int32_t log_code, uint32_t length);
// Hands a record from log_alloc to the library, which owns it from then on.
void log_commit(void* record);

}  // extern "C"

#endif  // PLATFORM_DIAG_LOG_H_
