// Symbol visibility for the shared library.
//
// Everything is built with hidden visibility; only declarations marked
// EMBMS_EXPORT are part of the library's binary interface: the OS layer's
// ruvos_* functions and constants, the runtime calls a host makes
// (timer_manager::initialize, get_logger), the service factory, the service's
// reset and the diagnostic wrappers.
#ifndef OS_RUVOS_EXPORT_H_
#define OS_RUVOS_EXPORT_H_

#define EMBMS_EXPORT __attribute__((visibility("default")))

#endif  // OS_RUVOS_EXPORT_H_
