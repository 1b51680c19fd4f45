// The loaded library's object: made when the library is loaded into a process, torn down at
// the process's exit (the library is never unloaded before). Only the shared library has this
// file; tests make their own objects.
#include "SelvaneLibrary.h"

namespace {

selvane::SelvaneLibrary* g_library = nullptr;

__attribute__((constructor)) void LoadLibraryObject() {
    try {
        g_library = new selvane::SelvaneLibrary();
        selvane::InstallLibrary(g_library);
    } catch (...) {
        g_library = nullptr;
    }
}

__attribute__((destructor)) void UnloadLibraryObject() {
    if (selvane::CurrentLibrary() == g_library) selvane::InstallLibrary(nullptr);
    delete g_library;
    g_library = nullptr;
}

}  // namespace
