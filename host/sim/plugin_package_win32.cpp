// Plug-in packages as Windows DLLs: LoadLibraryW, GetProcAddress.
#include <windows.h>

#include "plugin_package.h"

namespace {

// The plain name is tried only when the decorated one is not found. F is the type the address will
// be called through, so it must match the entry point's signature and calling convention.
template <class F>
F Find(HMODULE module, const PluginEntryName& name) {
    FARPROC p = GetProcAddress(module, name.decorated);
    if (p == nullptr) p = GetProcAddress(module, name.plain);
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

std::wstring Wide(const std::string& utf8) {
    // MultiByteToWideChar fails on a length of zero, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call only counts UTF-16 units; the second fills the string. Passing the byte
    // length keeps a terminating zero out of the count: a two-byte "é" gives n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The system's text for an error code, in UTF-8, without the line break.
std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address through the cast pointer, hence the
    // LocalFree below. Placeholders such as %1 stay as they are, since no arguments are passed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
    }
    if (text != nullptr) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    // Without a system text the number itself is reported, as in "error 12345".
    return out.empty() ? "error " + std::to_string(code) : out;
}

}  // namespace

std::unique_ptr<PluginPackage> PluginPackage::Open(const std::string& path, std::string& error) {
    // The package's own folder is searched first for what it imports
    // (F8PluginCore.dll); one already loaded by the host is shared.
    HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        error = "cannot load plug-in '" + path + "': " + ErrorText(GetLastError());
        return nullptr;
    }
    std::unique_ptr<PluginPackage> package(new PluginPackage);
    package->handle_ = module;
    package->path_ = path;
    PluginEntryPoints& e = package->entry_;
    e.registerUserPlugin = Find<PluginEntryPoints::Register>(module, kRegisterEntry);
    e.loadPlugin = Find<PluginEntryPoints::Load>(module, kLoadEntry);
    // The Load type serves here too: both entry points take and return nothing.
    e.unloadPlugin = Find<PluginEntryPoints::Load>(module, kUnloadEntry);
    // One missing entry point rejects the whole package, so an opened one has no null pointers
    // among the three.
    if (e.registerUserPlugin == nullptr || e.loadPlugin == nullptr || e.unloadPlugin == nullptr) {
        error = "'" + path + "' is not a plug-in: it lacks RegisterUserPlugin, LoadPlugin or UnLoadPlugin";
        return nullptr;  // the destructor frees the library
    }
    return package;
}

PluginPackage::~PluginPackage() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}
