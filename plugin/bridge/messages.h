// The plug-in's lines on the standard error stream.
#pragma once

#include <cstdio>

namespace kel::python {

// Writes the parts and flushes. Allocates nothing, so it is safe in any catch handler.
template <class... Parts>
void write_error(const Parts*... parts) noexcept {
    (std::fputs(parts, stderr), ...);
    std::fflush(stderr);
}

}  // namespace kel::python
