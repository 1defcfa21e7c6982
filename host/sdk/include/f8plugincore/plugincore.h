// Unit Plugincore: the host's plug-in interface as plug-ins see it.
//
// Interfaces list their operations in method-table order, right after the
// three of IInterface. Handlers are method references (method.h); their
// parameter lists are fixed by the host. The host's threading contract:
//  * clicks, host events, log handlers and destroy handlers are called on
//    the host's main thread; driving-input handlers on its physics thread;
//  * when a handler is cleared, replaced or removed, the call returns only
//    once no call of the old handler is in progress, and none follows;
//  * Unsubscribe of a handler that was never subscribed is harmless.
#pragma once

#include <cstdint>

#include "f8plugincore/counted.h"
#include "f8plugincore/menu_item.h"
#include "f8plugincore/method.h"
#include "f8plugincore/vcl.h"

inline constexpr TGUID IID_IF8ApplicationServices{
    0x3C35C95C, 0x84A9, 0x4513, {0x9F, 0xBD, 0xC0, 0xA1, 0x76, 0xCC, 0x70, 0x37}};
inline constexpr TGUID IID_IF8CarInstance{
    0xC3101AF5, 0x1CC2, 0x462A, {0x9A, 0x14, 0xDA, 0x08, 0x9A, 0xAB, 0x5C, 0xDA}};
inline constexpr TGUID IID_IF8MenuHost{
    0x737C3CAA, 0x0BA1, 0x4F1E, {0xA2, 0x89, 0x8A, 0xB2, 0xCB, 0x46, 0xDB, 0x9C}};
inline constexpr TGUID IID_IF8LogServer{
    0xB1D1B836, 0x80C1, 0x4CCE, {0x8B, 0x2B, 0xCD, 0x51, 0x7F, 0xBC, 0x36, 0xB6}};
inline constexpr TGUID IID_IF8Object{
    0x9BD4D331, 0xA6CF, 0x4339, {0x83, 0x0F, 0xE8, 0x5B, 0x80, 0xD0, 0x6A, 0x7E}};
inline constexpr TGUID IID_IF8DBObject{
    0xCF2A0BC2, 0x82F6, 0x4D80, {0xA0, 0xEE, 0x5C, 0x29, 0xB5, 0xC2, 0x4C, 0x61}};

class IF8Object;
class IF8DBObject;

// What the log server passes along with each reported object. Only the first
// byte means anything to plug-ins: 0 marks a report to act on. The rest is
// the host's own (in our host: the object's number and the report's).
struct TLogInstanceIdInformation {
    std::uint8_t Kind;
    std::uint8_t Reserved[3];
    std::uint32_t ObjectNumber;
    std::uint32_t ReportNumber;
    std::uint32_t Reserved2[2];
};
static_assert(sizeof(TLogInstanceIdInformation) == 20);

// Handler types. Objects are passed borrowed: a handler that keeps one adds
// its own reference (RefPtr or Supports).
using TF8EventHandler = TMethodRef<void(bool)>;
using TF8LogHandler = TMethodRef<void(double, IF8Object*, TLogInstanceIdInformation)>;
using TF8DestroyHandler = TMethodRef<void(IF8DBObject*)>;
// (time, throttle, brake, steering, fourth): the host fills the references
// with its own values first and drives with the first three afterwards.
using TF8DrivingInputsHandler = TMethodRef<void(double, float&, float&, float&, float&)>;

class IF8MenuHost : public IInterface {
public:
    // A live menu owned by the host, into which plug-ins put their items.
    virtual TMenuItem* GetParentMenu() noexcept = 0;
};

class IF8LogServer : public IInterface {
public:
    virtual void AddLogHandlers(const TMethodArray& handlers) noexcept = 0;
    virtual void RemoveLogHandlers(const TMethodArray& handlers) noexcept = 0;
    virtual void Subscribe(TF8LogHandler handler, std::uint8_t flags, double interval, std::int32_t count) noexcept = 0;
    virtual void Unsubscribe(TF8LogHandler handler) noexcept = 0;
};

class IF8ApplicationServices : public IInterface {
public:
    virtual RefPtr<IF8MenuHost> GetMenuHost() noexcept = 0;
    virtual void RegisterEventHandler(std::uint8_t eventCode, TF8EventHandler handler) noexcept = 0;
    virtual void UnregisterEventHandler(std::uint8_t eventCode, TF8EventHandler handler) noexcept = 0;
    virtual RefPtr<IF8LogServer> GetLogServer() noexcept = 0;
};

class IF8Object : public IInterface {};

class IF8DBObject : public IInterface {};

class IF8CarInstance : public IInterface {
public:
    virtual std::int32_t GetId() noexcept = 0;
    virtual void AddDestroyHandler(TF8DestroyHandler handler) noexcept = 0;
    virtual void RemoveDestroyHandler(TF8DestroyHandler handler) noexcept = 0;
    // An empty reference clears the handler.
    virtual void SetDrivingInputsHandler(TF8DrivingInputsHandler handler) noexcept = 0;
};

// Base class of every plug-in's main object.
class TF8PluginClass : public TPersistent {
public:
    void AfterConstruction() override;
    void BeforeDestruction() override;
};

// The host's global services object, set by the host before it loads any
// plug-in; plug-ins ask it for IF8ApplicationServices.
IInterface* ApplicationServices() noexcept;
void SetApplicationServices(IInterface* services) noexcept;
