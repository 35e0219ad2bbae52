#pragma once

#include <string>

// An open dlopen() handle. The one place where libraries are bound at run time.
class SharedLibrary {
public:
    // Empty handle when the library cannot be loaded; error() then holds the loader's text.
    static SharedLibrary open(const std::string& file);

    SharedLibrary() = default;
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    bool isLoaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }
    // nullptr when the library has no such symbol.
    void* symbol(const char* name) const;

    template <typename Fn> Fn* function(const char* name) const {
        return reinterpret_cast<Fn*>(symbol(name));
    }

private:
    void* m_handle = nullptr;
    std::string m_error;
};
