// Umbrella header of the OS layer: every ruvos_* family in one include.
#ifndef OS_RUVOS_H_
#define OS_RUVOS_H_

#include "os/ruvos_error.h"
#include "os/ruvos_export.h"
#include "os/ruvos_lib.h"
#include "os/ruvos_mutex.h"
#include "os/ruvos_select.h"
#include "os/ruvos_semaphore.h"
#include "os/ruvos_signal.h"
#include "os/ruvos_thread.h"
#include "os/ruvos_thread_annotations.h"
#include "os/ruvos_time.h"
#include "os/ruvos_timer.h"

#if __has_include("os/ruvos_file.h")
#include "os/ruvos_file.h"
#endif
#if __has_include("os/ruvos_socket.h")
#include "os/ruvos_socket.h"
#endif
#if __has_include("os/ruvos_shm.h")
#include "os/ruvos_shm.h"
#endif
#if __has_include("os/ruvos_pipe.h")
#include "os/ruvos_pipe.h"
#endif

#endif  // OS_RUVOS_H_
