#include "cloud/ssh2/ssh2_binding.h"

#include "common/shared_library.h"

#include <mutex>
#include <optional>
#include <unordered_map>

namespace ssh2 {
namespace {

struct Binding {
    std::mutex mutex;
    std::string file = kLibraryFile;
    std::optional<SharedLibrary> library;
    std::unordered_map<std::string, void*> functions;
    bool initialized = false;
};

Binding& binding() {
    static Binding b;
    return b;
}

std::string quoted(const std::string& text) {
    return '"' + text + '"';
}

// Caller holds the mutex.
const SharedLibrary& loadedLibrary(Binding& b) {
    if (!b.library) {
        SharedLibrary lib = SharedLibrary::open(b.file);
        if (!lib.isLoaded())
            throw ELoadLibrary("Could not load library " + quoted(b.file));
        b.library = std::move(lib);
    }
    return *b.library;
}

} // namespace

void setLibraryFile(const std::string& file) {
    Binding& b = binding();
    std::lock_guard lock(b.mutex);
    b.functions.clear();
    b.library.reset();
    b.initialized = false;
    b.file = file;
}

std::string libraryFile() {
    Binding& b = binding();
    std::lock_guard lock(b.mutex);
    return b.file;
}

void* resolve(const char* name) {
    Binding& b = binding();
    std::lock_guard lock(b.mutex);
    if (auto found = b.functions.find(name); found != b.functions.end())
        return found->second;
    void* address = loadedLibrary(b).symbol(name);
    if (!address)
        throw EGetProcAddress("Could not load function " + quoted(name) + " from library " +
                              quoted(b.file));
    b.functions.emplace(name, address);
    return address;
}

int initOnce() {
    auto* init = reinterpret_cast<decltype(&::libssh2_init)>(resolve("libssh2_init"));
    Binding& b = binding();
    std::lock_guard lock(b.mutex);
    if (b.initialized)
        return 0;
    const int rc = init(0);
    b.initialized = rc == 0;
    return rc;
}

} // namespace ssh2
