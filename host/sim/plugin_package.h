// A plug-in package loaded into the host, and its three entry points.
//
// The host finds each entry point under its decorated name first (the name
// the plug-in toolchain gives a unit's procedure, as a Windows package
// exports it) and under its plain name otherwise (ELF cannot carry the
// decorated form).
#pragma once

#include <memory>
#include <string>

struct PluginEntryPoints {
    void (*registerUserPlugin)(std::u16string& name, std::u16string& version, std::u16string& author) = nullptr;
    void (*loadPlugin)() = nullptr;
    void (*unloadPlugin)() = nullptr;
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
