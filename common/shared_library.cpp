#include "common/shared_library.h"

#include <dlfcn.h>
#include <utility>

SharedLibrary SharedLibrary::open(const std::string& file) {
    SharedLibrary lib;
    lib.m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.m_handle) {
        const char* why = dlerror();
        lib.m_error = why ? why : file;
    }
    return lib;
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_error(std::move(other.m_error)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (m_handle)
            dlclose(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (m_handle)
        dlclose(m_handle);
}

void* SharedLibrary::symbol(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}
