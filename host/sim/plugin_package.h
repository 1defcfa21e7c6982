// A plug-in package loaded into the host, and its three entry points.
//
// The host finds each entry point under its decorated name first (the name
// the plug-in toolchain gives a unit's procedure, as a Windows package
// exports it) and under its plain name otherwise (ELF cannot carry the
// decorated form). They are called in the packages' own convention
// (package_entry.h). Opening is plugin_package_posix.cpp (dlopen) or
// plugin_package_win32.cpp (LoadLibraryW).
#pragma once

#include <memory>
#include <string>

#include "f8plugincore/package_entry.h"

// Each entry point's decorated name, then its plain one.
struct PluginEntryName {
    const char* decorated;
    const char* plain;
};
inline constexpr PluginEntryName kRegisterEntry{"@Marvothmain@RegisterUserPlugin$qqrr20System@UnicodeStringt1t1",
                                                "RegisterUserPlugin"};
inline constexpr PluginEntryName kLoadEntry{"@Marvothmain@LoadPlugin$qqrv", "LoadPlugin"};
inline constexpr PluginEntryName kUnloadEntry{"@Marvothmain@UnLoadPlugin$qqrv", "UnLoadPlugin"};

struct PluginEntryPoints {
    typedef void(F8_PACKAGE_ENTRY* Register)(std::u16string& name, std::u16string& version, std::u16string& author);
    typedef void(F8_PACKAGE_ENTRY* Load)();
    Register registerUserPlugin = nullptr;
    Load loadPlugin = nullptr;
    Load unloadPlugin = nullptr;
};

class PluginPackage {
public:
    // On failure returns null and sets error.
    static std::unique_ptr<PluginPackage> Open(const std::string& path, std::string& error);
    ~PluginPackage();
    PluginPackage(const PluginPackage&) = delete;
    PluginPackage& operator=(const PluginPackage&) = delete;

    const PluginEntryPoints& EntryPoints() const { return entry_; }
    const std::string& Path() const { return path_; }

private:
    PluginPackage() = default;
    void* handle_ = nullptr;
    std::string path_;
    PluginEntryPoints entry_;
};
