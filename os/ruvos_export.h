// Symbol visibility for the shared library.
//
// Everything is built with hidden visibility; only declarations marked
// EMBMS_EXPORT are part of the library's binary interface: the OS layer's
// ruvos_* functions and constants, the runtime calls a host makes
// (timer_manager::initialize, get_logger), the service factory, the service's
// reset and the diagnostic wrappers.
//
// On a class, EMBMS_EXPORT exports its vtable and type information, which a
// host needs for UBSan's dynamic-type checks (and HWASan builds with it): the
// classes a host derives from or casts to (the service and its two host
// interfaces, io_service and runnable for the host's own loop) and the
// logger. The compiler then exports the class's out-of-line members as well;
// the library's version script (embms/libembms_service.map) makes those of
// tavo::EmbmsService local again, all but the two its header marks.
#ifndef OS_RUVOS_EXPORT_H_
#define OS_RUVOS_EXPORT_H_

#define EMBMS_EXPORT __attribute__((visibility("default")))

#endif  // OS_RUVOS_EXPORT_H_
