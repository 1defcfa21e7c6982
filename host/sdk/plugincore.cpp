#include "f8plugincore/plugincore.h"

#include <atomic>
#include <mutex>
#include <string>

#include "f8plugincore/sdk_trace.h"

namespace {

// Menus and plug-in objects are used on the host's main thread only, but a
// host may swap its sink while another thread of its own reports: the pair
// is read and written under one lock.
std::mutex traceMutex;
SdkTraceSink traceSink = nullptr;
void* traceContext = nullptr;

std::atomic<IInterface*> applicationServices{nullptr};

}  // namespace

void SetSdkTraceSink(SdkTraceSink sink, void* context) noexcept {
    std::lock_guard lock(traceMutex);
    traceSink = sink;
    traceContext = context;
}

void SdkTrace(std::string_view line) noexcept {
    std::lock_guard lock(traceMutex);
    if (traceSink != nullptr) traceSink(traceContext, line);
}

void TF8PluginClass::AfterConstruction() { SdkTrace("TF8PluginClass.AfterConstruction"); }
void TF8PluginClass::BeforeDestruction() { SdkTrace("TF8PluginClass.BeforeDestruction"); }

// The global holds a reference of its own while it is set.
IInterface* ApplicationServices() noexcept { return applicationServices.load(std::memory_order_acquire); }

void SetApplicationServices(IInterface* services) noexcept {
    if (services != nullptr) services->AddRef();
    if (IInterface* old = applicationServices.exchange(services, std::memory_order_acq_rel)) old->Release();
}
