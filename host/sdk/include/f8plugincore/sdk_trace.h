// Where the SDK's own objects (menu items, plug-in base class) report the
// operations called on them, one line each. The host installs a sink on its
// main thread before it loads any plug-in; with no sink nothing is reported.
#pragma once

#include <string_view>

using SdkTraceSink = void (*)(void* context, std::string_view line);

void SetSdkTraceSink(SdkTraceSink sink, void* context) noexcept;
void SdkTrace(std::string_view line) noexcept;
