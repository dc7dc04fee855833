// Data-services utility interface as the library uses it: the endpoint lookup
// of a network device. Host builds link the stand-in in platform/corvix; device
// builds link the platform's own utility library instead.
//
// Thread-safe; callable from any thread.
#ifndef PLATFORM_CORVIX_H_
#define PLATFORM_CORVIX_H_

extern "C" {

// Looks up the endpoint of network device |dev_name| and stores its endpoint
// type in |*ep_type| and its interface id in |*iface_id|. Callers preset both
// outputs to -1; an interface id left at -1 means that no endpoint was found.
// Returns 0 when an endpoint was found and -1 otherwise.
int corvix_get_epid(const char* dev_name, int* ep_type, int* iface_id);

}  // extern "C"

#endif  // PLATFORM_CORVIX_H_
