// Sanitizer builds only. Leak checking runs as the process exits, after
// Mesa has unloaded its software GL driver (the preview sink's renderer under
// Xvfb); the driver's own small leaks would then be reported from a nameless
// module. Keeping the driver loaded lets the suppressions file name it.
#include <dlfcn.h>

namespace {

[[maybe_unused]] const bool glDriverPinned = dlopen(OCUVIA_GL_DRIVER, RTLD_LAZY | RTLD_NODELETE) != nullptr;

}  // namespace
