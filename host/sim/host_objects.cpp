/*
 * Implements the host objects that plug-ins reach through interfaces, and the Host... members by
 * which the host drives them. Plug-ins leave method references in lists or, for driving inputs, in
 * one guarded slot; HostStep, HostDestroy, HostReport and HostRaise call them later. The three
 * that walk a list go through a copy and look in the live list before each call, so a handler may
 * unregister itself or others while it runs. Handlers are matched by equality, so a plug-in must
 * remove with the same code and instance that it added.
 */
#include "host_objects.h"

#include <algorithm>
#include <cstdio>

#include "f8plugincore/utf16.h"

namespace {

struct KnownInterface {
    const TGUID* iid;
    const char* name;
};
// Used for the text of traces only. What an object answers to is decided by the offers in its
// QueryInterface, so an interface left out here still works and is traced by its GUID.
constexpr KnownInterface kKnownInterfaces[] = {
    {&IID_IInterface, "IInterface"},       {&IID_IF8ApplicationServices, "IF8ApplicationServices"},
    {&IID_IF8MenuHost, "IF8MenuHost"},     {&IID_IF8LogServer, "IF8LogServer"},
    {&IID_IF8Object, "IF8Object"},         {&IID_IF8CarInstance, "IF8CarInstance"},
    {&IID_IF8DBObject, "IF8DBObject"},
};

// Nine significant digits without trailing zeros: 1000.0 becomes "1000" and 0.25 becomes "0.25".
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Hands out p for iid when it is one of the offered identifiers.
struct Offer {
    const TGUID& iid;
    IInterface* object;
};
// Clears the result before searching, so a failed query leaves null and not an old pointer. On
// success the reference is added here, and the caller has to release it.
HRESULT Answer(const TGUID& iid, void** out, std::initializer_list<Offer> offers) {
    if (out == nullptr) return E_NOINTERFACE;
    *out = nullptr;
    for (const Offer& o : offers) {
        if (o.iid == iid) {
            o.object->AddRef();
            *out = o.object;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

void TraceQuery(HostTrace& trace, const std::string& target, const TGUID& iid, HRESULT result) {
    trace.Call(target, "QueryInterface", InterfaceName(iid) + (result == S_OK ? " -> ok" : " -> none"));
}

}  // namespace

std::string InterfaceName(const TGUID& iid) {
    for (const KnownInterface& k : kKnownInterfaces)
        if (*k.iid == iid) return k.name;
    return GuidToString(iid);
}

// SimThing ---------------------------------------------------------------

SimThing::SimThing(HostTrace& trace, std::string name) : trace_(trace), name_(std::move(name)) {}

HRESULT SimThing::QueryInterface(const TGUID& iid, void** object) noexcept {
    const HRESULT r = Answer(iid, object, {{IID_IInterface, this}, {IID_IF8Object, this}});
    TraceQuery(trace_, "thing:" + name_, iid, r);
    return r;
}

// SimCar -----------------------------------------------------------------

SimCar::SimCar(HostTrace& trace, std::string name, std::int32_t id, VehicleState start)
    : trace_(trace), name_(std::move(name)), id_(id), state_(start) {}

void SimCar::Trace(std::string_view operation, std::string_view args) { trace_.Call("car:" + name_, operation, args); }

// The casts choose which base's pointer is handed out, so a caller gets the one that belongs to
// the interface it named. IInterface goes through IF8Object, which gives the same pointer for each
// such query on one car.
HRESULT SimCar::QueryInterface(const TGUID& iid, void** object) noexcept {
    const HRESULT r = Answer(iid, object,
                             {{IID_IInterface, static_cast<IF8Object*>(this)},
                              {IID_IF8Object, static_cast<IF8Object*>(this)},
                              {IID_IF8CarInstance, static_cast<IF8CarInstance*>(this)},
                              {IID_IF8DBObject, static_cast<IF8DBObject*>(this)}});
    TraceQuery(trace_, "car:" + name_, iid, r);
    return r;
}

std::int32_t SimCar::GetId() noexcept {
    Trace("GetId", "-> " + std::to_string(id_));
    return id_;
}

// An empty handler is traced but not stored. The same handler added twice is stored twice and
// needs two removals.
void SimCar::AddDestroyHandler(TF8DestroyHandler handler) noexcept {
    Trace("AddDestroyHandler", trace_.Handler(handler.method()));
    if (handler) destroyHandlers_.push_back(handler);
}

void SimCar::RemoveDestroyHandler(TF8DestroyHandler handler) noexcept {
    const auto it = std::find(destroyHandlers_.begin(), destroyHandlers_.end(), handler);
    Trace("RemoveDestroyHandler", trace_.Handler(handler.method()) + (it == destroyHandlers_.end() ? " (not added)" : ""));
    if (it != destroyHandlers_.end()) destroyHandlers_.erase(it);
}

void SimCar::SetDrivingInputsHandler(TF8DrivingInputsHandler handler) noexcept {
    Trace("SetDrivingInputsHandler", trace_.Handler(handler.method()));
    drivingInputs_.Set(handler);  // waits for a call in progress on the physics thread
}

// Takes effect at the next HostStep; a step that has already copied its inputs is not changed.
void SimCar::HostSetInputs(const DrivingInputs& inputs) {
    std::lock_guard lock(inputsMutex_);
    hostInputs_ = inputs;
}

// Runs one physics step. The host's inputs are copied, the handler may overwrite the copy through
// its references, and the car moves by what is left there. Since hostInputs_ itself is not
// touched, a handler's values do not carry over: the next step starts from the host's values
// again.
SimCar::Step SimCar::HostStep(double time, double dt) {
    Step step;
    {
        // The lock covers the copy only. Held during the handler's call, it would make
        // HostSetInputs and HostLastInputs on other threads wait for the plug-in.
        std::lock_guard lock(inputsMutex_);
        step.inputs = hostInputs_;
    }
    DrivingInputs& in = step.inputs;
    step.fed = drivingInputs_.Call(time, in.throttle, in.brake, in.steering, in.fourth);
    // The fourth value does not move the car; it is only returned in the step and kept in
    // lastInputs_.
    state_ = AdvanceVehicle(state_, VehicleInputs{in.throttle, in.brake, in.steering}, dt);
    step.state = state_;
    std::lock_guard lock(inputsMutex_);
    lastInputs_ = in;
    return step;
}

void SimCar::HostDestroy() {
    // A handler may remove itself (or others) while we go through the list:
    // work on a copy and call only those that are still added.
    const std::vector<TF8DestroyHandler> handlers = destroyHandlers_;
    for (const TF8DestroyHandler& h : handlers) {
        // With a and b added, if a removes b then b is skipped. A handler added during the walk is
        // not in the copy and is not called in this pass.
        if (std::find(destroyHandlers_.begin(), destroyHandlers_.end(), h) == destroyHandlers_.end()) continue;
        h(static_cast<IF8DBObject*>(this));
    }
}

DrivingInputs SimCar::HostLastInputs() const {
    std::lock_guard lock(inputsMutex_);
    return lastInputs_;
}

// SimLogServer -----------------------------------------------------------

HRESULT SimLogServer::QueryInterface(const TGUID& iid, void** object) noexcept {
    const HRESULT r = Answer(iid, object, {{IID_IInterface, this}, {IID_IF8LogServer, this}});
    TraceQuery(trace_, "logserver", iid, r);
    return r;
}

// Builds one trace line for the whole array, such as "[h1 h2]". A length above 1 means that
// something follows the bracket, so a space is due.
void SimLogServer::AddLogHandlers(const TMethodArray& handlers) noexcept {
    std::string args = "[";
    for (const TMethod& h : handlers) {
        if (args.size() > 1) args += ' ';
        args += trace_.Handler(h);
        // Only the code pointer decides: an entry without code is traced but not stored, even if
        // it has an instance.
        if (h.code != nullptr) added_.push_back(h);
    }
    trace_.Call("logserver", "AddLogHandlers", args + "]");
}

void SimLogServer::RemoveLogHandlers(const TMethodArray& handlers) noexcept {
    std::string args = "[";
    for (const TMethod& h : handlers) {
        if (args.size() > 1) args += ' ';
        args += trace_.Handler(h);
        // Removes one entry per element passed, so a handler added twice stays listed after a
        // single removal.
        const auto it = std::find(added_.begin(), added_.end(), h);
        if (it != added_.end()) added_.erase(it);
        else args += "(not added)";
    }
    trace_.Call("logserver", "RemoveLogHandlers", args + "]");
}

void SimLogServer::Subscribe(TF8LogHandler handler, std::uint8_t flags, double interval, std::int32_t count) noexcept {
    trace_.Call("logserver", "Subscribe",
                trace_.Handler(handler.method()) + " flags=" + std::to_string(flags) + " interval=" + Number(interval) +
                    " count=" + std::to_string(count));
    if (handler) subscriptions_.push_back({handler.method(), flags, interval, count});
}

void SimLogServer::Unsubscribe(TF8LogHandler handler) noexcept {
    const auto before = subscriptions_.size();
    // Drops all subscriptions of the handler at once, whatever their flags, interval or count,
    // unlike RemoveLogHandlers, which takes out one entry at a time.
    std::erase_if(subscriptions_, [&](const Subscription& s) { return s.handler == handler.method(); });
    trace_.Call("logserver", "Unsubscribe",
                trace_.Handler(handler.method()) + (before == subscriptions_.size() ? " (not subscribed)" : ""));
}

// Being added and being subscribed are separate states, and a handler needs both. HostReport asks
// again before each call, because an earlier handler may have changed either list.
bool SimLogServer::Listening(const TMethod& h) const {
    return std::find(added_.begin(), added_.end(), h) != added_.end() &&
           std::any_of(subscriptions_.begin(), subscriptions_.end(),
                       [&](const Subscription& s) { return s.handler == h; });
}

int SimLogServer::HostReport(IF8Object* object, double time, const TLogInstanceIdInformation& info) {
    int called = 0;
    const std::vector<TMethod> handlers = added_;
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        const TMethod& h = handlers[i];
        // A handler added twice is called once; one removed meanwhile is not.
        if (std::find(handlers.begin(), handlers.begin() + static_cast<std::ptrdiff_t>(i), h) !=
                handlers.begin() + static_cast<std::ptrdiff_t>(i) ||
            !Listening(h))
            continue;
        const TF8LogHandler handler(h);
        handler(time, object, info);
        ++called;
    }
    return called;
}

// SimMenuHost ------------------------------------------------------------

HRESULT SimMenuHost::QueryInterface(const TGUID& iid, void** object) noexcept {
    const HRESULT r = Answer(iid, object, {{IID_IInterface, this}, {IID_IF8MenuHost, this}});
    TraceQuery(trace_, "menuhost", iid, r);
    return r;
}

TMenuItem* SimMenuHost::GetParentMenu() noexcept {
    // The label is read on each call, so the menu given to the constructor must not be null and
    // must outlive its use here.
    trace_.Call("menuhost", "GetParentMenu", "-> " + parent_->Label());
    return parent_;
}

// SimApplicationServices -------------------------------------------------

SimApplicationServices::SimApplicationServices(HostTrace& trace, RefPtr<IF8MenuHost> menuHost,
                                               RefPtr<IF8LogServer> logServer)
    : trace_(trace), menuHost_(std::move(menuHost)), logServer_(std::move(logServer)) {}

HRESULT SimApplicationServices::QueryInterface(const TGUID& iid, void** object) noexcept {
    const HRESULT r = Answer(iid, object, {{IID_IInterface, this}, {IID_IF8ApplicationServices, this}});
    TraceQuery(trace_, "app", iid, r);
    return r;
}

RefPtr<IF8MenuHost> SimApplicationServices::GetMenuHost() noexcept {
    trace_.Call("app", "GetMenuHost");
    return menuHost_;
}

// The same pair of code and handler may be registered more than once. Each registration is an
// entry of its own, and UnregisterEventHandler removes one of them.
void SimApplicationServices::RegisterEventHandler(std::uint8_t eventCode, TF8EventHandler handler) noexcept {
    trace_.Call("app", "RegisterEventHandler", std::to_string(eventCode) + " " + trace_.Handler(handler.method()));
    if (handler) handlers_.push_back({eventCode, handler.method()});
}

void SimApplicationServices::UnregisterEventHandler(std::uint8_t eventCode, TF8EventHandler handler) noexcept {
    const auto it = std::find(handlers_.begin(), handlers_.end(), Registration{eventCode, handler.method()});
    trace_.Call("app", "UnregisterEventHandler",
                std::to_string(eventCode) + " " + trace_.Handler(handler.method()) +
                    (it == handlers_.end() ? " (not registered)" : ""));
    if (it != handlers_.end()) handlers_.erase(it);
}

RefPtr<IF8LogServer> SimApplicationServices::GetLogServer() noexcept {
    trace_.Call("app", "GetLogServer");
    return logServer_;
}

// Calls in order of registration and passes over other codes. Unlike HostReport it does not skip
// repeats: a handler registered twice for a code is called twice, and both calls count in the
// result.
int SimApplicationServices::HostRaise(std::uint8_t eventCode, bool value) {
    int called = 0;
    const std::vector<Registration> registrations = handlers_;
    for (const Registration& r : registrations) {
        if (r.code != eventCode || std::find(handlers_.begin(), handlers_.end(), r) == handlers_.end()) continue;
        const TF8EventHandler handler(r.handler);
        handler(value);
        ++called;
    }
    return called;
}
