// SDK entry points: reference counting of handles.
#include "core/api_call.h"
#include "core/registry.h"
#include "kelvra_sdk.h"

using namespace kelvra_engine;

extern "C" {

// Exposes the registry's construct, add-reference and drop-reference operations on a handle; no
// object kind is passed, so the same three calls take handles of different kinds.
void dax_api_construct(void* handle, ApiStatus* status) {
    void_call("dax_api_construct", status, [&] { Registry::instance().construct(handle); });
}

void dax_api_add_ref(void* handle, ApiStatus* status) {
    void_call("dax_api_add_ref", status, [&] { Registry::instance().add_ref(handle); });
}

void dax_api_dec_ref(void* handle, ApiStatus* status) {
    void_call("dax_api_dec_ref", status, [&] { Registry::instance().dec_ref(handle); });
}

}  // extern "C"
