/*
 * Loads a plug-in package with dlopen and looks up its three entry points before handing out an
 * object that owns the library handle. The caller gets either a package with every entry point
 * set, or null with the reason in error.
 */
#include <dlfcn.h>

#include "plugin_package.h"

namespace {

// The decorated name wins when a library exports both; null means neither was found.
void* Find(void* handle, const PluginEntryName& name) {
    if (void* p = dlsym(handle, name.decorated)) return p;
    return dlsym(handle, name.plain);
}

}  // namespace

std::unique_ptr<PluginPackage> PluginPackage::Open(const std::string& path, std::string& error) {
    // RTLD_LOCAL: two packages may well export the same plain names.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears the stored message as it returns it, so it is called once and its result
        // kept.
        const char* why = dlerror();
        error = "cannot load plug-in '" + path + "': " + (why != nullptr ? why : "unknown error");
        return nullptr;
    }
    std::unique_ptr<PluginPackage> package(new PluginPackage);
    package->handle_ = handle;
    package->path_ = path;
    PluginEntryPoints& e = package->entry_;
    e.registerUserPlugin = reinterpret_cast<decltype(e.registerUserPlugin)>(Find(handle, kRegisterEntry));
    e.loadPlugin = reinterpret_cast<decltype(e.loadPlugin)>(Find(handle, kLoadEntry));
    e.unloadPlugin = reinterpret_cast<decltype(e.unloadPlugin)>(Find(handle, kUnloadEntry));
    if (e.registerUserPlugin == nullptr || e.loadPlugin == nullptr || e.unloadPlugin == nullptr) {
        error = "'" + path + "' is not a plug-in: it lacks RegisterUserPlugin, LoadPlugin or UnLoadPlugin";
        return nullptr;  // the destructor closes the library
    }
    return package;
}

PluginPackage::~PluginPackage() {
    if (handle_ != nullptr) dlclose(handle_);
}
