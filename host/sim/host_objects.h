// The host's objects behind the plug-in interface.
//
// Every operation that a plug-in can call through an interface writes one
// trace line (host_trace.h). The host itself never calls these operations
// on its own objects; it uses the Host... members, so the trace holds the
// plug-ins' calls only. AddRef and Release are not traced.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "f8plugincore/plugincore.h"
#include "guarded_handler.h"
#include "host_trace.h"
#include "vehicle_model.h"

// What the host puts into the four references before a driving-input call,
// and what they hold afterwards.
struct DrivingInputs {
    float throttle = 0;
    float brake = 0;
    float steering = 0;
    float fourth = 0;
};

// An object that the log server can report but that is not a car.
class SimThing final : private RefCounted, public IF8Object {
public:
    SimThing(HostTrace& trace, std::string name);
    HRESULT QueryInterface(const TGUID& iid, void** object) noexcept override;
    std::int32_t AddRef() noexcept override { return AddRefImpl(); }
    std::int32_t Release() noexcept override { return ReleaseImpl(); }
    const std::string& Name() const { return name_; }

private:
    HostTrace& trace_;
    std::string name_;
};

class SimCar final : private RefCounted, public IF8Object, public IF8CarInstance, public IF8DBObject {
public:
    SimCar(HostTrace& trace, std::string name, std::int32_t id, VehicleState start);

    HRESULT QueryInterface(const TGUID& iid, void** object) noexcept override;
    std::int32_t AddRef() noexcept override { return AddRefImpl(); }
    std::int32_t Release() noexcept override { return ReleaseImpl(); }

    std::int32_t GetId() noexcept override;
    void AddDestroyHandler(TF8DestroyHandler handler) noexcept override;
    void RemoveDestroyHandler(TF8DestroyHandler handler) noexcept override;
    void SetDrivingInputsHandler(TF8DrivingInputsHandler handler) noexcept override;

    // Host side ----------------------------------------------------------
    const std::string& Name() const { return name_; }
    std::int32_t HostId() const { return id_; }
    IF8Object* AsObject() { return static_cast<IF8Object*>(this); }

    void HostSetInputs(const DrivingInputs& inputs);

    struct Step {
        DrivingInputs inputs;  // as the handler left them (or the host's own)
        bool fed = false;      // a driving-input handler was called
        VehicleState state;    // after moving
    };
    // Physics thread: fill the references with the host's values, ask the
    // handler, move by the first three.
    Step HostStep(double time, double dt);

    // Main thread: runs the destroy handlers in the order they were added.
    void HostDestroy();

    DrivingInputs HostLastInputs() const;
    TF8DrivingInputsHandler HostHandler() const { return drivingInputs_.Get(); }
    std::size_t HostDestroyHandlerCount() const { return destroyHandlers_.size(); }
    std::int32_t HostReferences() const { return RefCountImpl(); }

private:
    void Trace(std::string_view operation, std::string_view args = {});

    HostTrace& trace_;
    const std::string name_;
    const std::int32_t id_;
    GuardedHandler<void(double, float&, float&, float&, float&)> drivingInputs_;
    std::vector<TF8DestroyHandler> destroyHandlers_;  // main thread only

    mutable std::mutex inputsMutex_;
    DrivingInputs hostInputs_;
    DrivingInputs lastInputs_;
    VehicleState state_;  // physics thread only
};

class SimLogServer final : private RefCounted, public IF8LogServer {
public:
    explicit SimLogServer(HostTrace& trace) : trace_(trace) {}

    HRESULT QueryInterface(const TGUID& iid, void** object) noexcept override;
    std::int32_t AddRef() noexcept override { return AddRefImpl(); }
    std::int32_t Release() noexcept override { return ReleaseImpl(); }

    void AddLogHandlers(const TMethodArray& handlers) noexcept override;
    void RemoveLogHandlers(const TMethodArray& handlers) noexcept override;
    void Subscribe(TF8LogHandler handler, std::uint8_t flags, double interval, std::int32_t count) noexcept override;
    void Unsubscribe(TF8LogHandler handler) noexcept override;

    // Main thread: reports object to every handler that is both added and
    // subscribed; returns how many were called.
    int HostReport(IF8Object* object, double time, const TLogInstanceIdInformation& info);
    std::size_t HostHandlerCount() const { return added_.size(); }
    std::size_t HostSubscriptionCount() const { return subscriptions_.size(); }

private:
    struct Subscription {
        TMethod handler;
        std::uint8_t flags;
        double interval;
        std::int32_t count;
    };
    bool Listening(const TMethod& handler) const;

    HostTrace& trace_;
    std::vector<TMethod> added_;  // main thread only, like everything here
    std::vector<Subscription> subscriptions_;
};

class SimMenuHost final : private RefCounted, public IF8MenuHost {
public:
    SimMenuHost(HostTrace& trace, TMenuItem* parent) : trace_(trace), parent_(parent) {}
    HRESULT QueryInterface(const TGUID& iid, void** object) noexcept override;
    std::int32_t AddRef() noexcept override { return AddRefImpl(); }
    std::int32_t Release() noexcept override { return ReleaseImpl(); }
    TMenuItem* GetParentMenu() noexcept override;

private:
    HostTrace& trace_;
    TMenuItem* parent_;
};

class SimApplicationServices final : private RefCounted, public IF8ApplicationServices {
public:
    SimApplicationServices(HostTrace& trace, RefPtr<IF8MenuHost> menuHost, RefPtr<IF8LogServer> logServer);

    HRESULT QueryInterface(const TGUID& iid, void** object) noexcept override;
    std::int32_t AddRef() noexcept override { return AddRefImpl(); }
    std::int32_t Release() noexcept override { return ReleaseImpl(); }

    RefPtr<IF8MenuHost> GetMenuHost() noexcept override;
    void RegisterEventHandler(std::uint8_t eventCode, TF8EventHandler handler) noexcept override;
    void UnregisterEventHandler(std::uint8_t eventCode, TF8EventHandler handler) noexcept override;
    RefPtr<IF8LogServer> GetLogServer() noexcept override;

    // Main thread: calls the handlers registered for code; returns how many.
    int HostRaise(std::uint8_t eventCode, bool value);
    std::size_t HostEventHandlerCount() const { return handlers_.size(); }

private:
    struct Registration {
        std::uint8_t code;
        TMethod handler;
        friend bool operator==(const Registration&, const Registration&) = default;
    };

    HostTrace& trace_;
    RefPtr<IF8MenuHost> menuHost_;
    RefPtr<IF8LogServer> logServer_;
    std::vector<Registration> handlers_;
};

// "IF8CarInstance" for the identifiers the host knows, else the GUID.
std::string InterfaceName(const TGUID& iid);
