// Instances whose __init__ or __setstate__ never ran are refused wherever they are used.
//
// `cls.__new__(cls)`, a pickle that carries no state or a failed __setstate__ leave an
// instance with no C++ object in it, and pybind11 would hand its methods raw memory. One
// caster per bound class checks first, so every method, and every argument of that class,
// raises TypeError instead. Declare it with KELVRA_INITIALISED_ONLY(Class) where the class is
// bound, before any binding code of the translation unit uses it.
#pragma once

#include <string>
#include <typeinfo>

#include <pybind11/pybind11.h>

namespace kelvra_python {

// Throws TypeError when `object` is an instance of the class bound for `bound` that holds
// no C++ object; anything else is left to the caster.
inline void refuse_uninitialised(pybind11::handle object, const pybind11::detail::type_info* bound) {
    namespace detail = pybind11::detail;
    if (bound == nullptr || !object || !PyType_IsSubtype(Py_TYPE(object.ptr()), bound->type)) return;
    auto* instance = reinterpret_cast<detail::instance*>(object.ptr());
    const detail::value_and_holder held = instance->get_value_and_holder(bound, false);
    // Found but never given its C++ object. An instance that only refers to an object
    // kept elsewhere (returned by reference) has its object and no holder.
    if (held.inst != nullptr && !held.holder_constructed() && held.value_ptr() == nullptr)
        throw pybind11::type_error(detail::get_fully_qualified_tp_name(bound->type) +
                                   " object is not initialised: its __init__ or __setstate__ never ran");
}

template <class T>
class initialised_caster : public pybind11::detail::type_caster_base<T> {
public:
    bool load(pybind11::handle object, bool convert) {
        namespace detail = pybind11::detail;
        // An instance of the bound class itself, the common case: its holder is looked up
        // once, for the check and the value both.
        if (object && this->typeinfo != nullptr && Py_TYPE(object.ptr()) == this->typeinfo->type) {
            detail::value_and_holder held = reinterpret_cast<detail::instance*>(object.ptr())->get_value_and_holder();
            if (!held.holder_constructed() && held.value_ptr() == nullptr) refuse_uninitialised(object, this->typeinfo);
            this->load_value(std::move(held));
            return true;
        }
        refuse_uninitialised(object, this->typeinfo);
        return detail::type_caster_base<T>::load(object, convert);
    }
};

}  // namespace kelvra_python

#define KELVRA_INITIALISED_ONLY(Class)                                                      \
    namespace pybind11::detail {                                                            \
    template <>                                                                             \
    class type_caster<Class> : public ::kelvra_python::initialised_caster<Class> {};        \
    }
