// The host simulator: menus, application services, log server, cars, plug-in
// packages and a physics loop.
//
// Threads. The thread that builds the Simulator is the host's main thread:
// every Host operation below must be called there, and it is where menu
// clicks, host events, log reports and destroy handlers run. The physics
// thread steps every car at a fixed rate; it is the only thread on which
// driving-input handlers are called.
//
// Menus. MainMenu holds FileMenu ("File", with ExitMenu) and ToolsMenu
// ("Tools", with OptionsMenu "Options..."). ToolsMenu is the parent menu that
// the menu host gives plug-ins.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_objects.h"
#include "host_trace.h"
#include "plugin_package.h"

// Errors are values: an empty message means success.
struct HostStatus {
    std::string error;
    bool ok() const { return error.empty(); }
    static HostStatus Fail(std::string message) { return HostStatus{std::move(message)}; }
};

// The longest simulated time that a wait may ask for: the one bound of every
// duration (wait, wait-file, step, run-until, --until).
constexpr double kMaxSimulatedSeconds = 1e6;
// The most steps a wait may ask for at rateHz steps per second: those that
// reach kMaxSimulatedSeconds, rounded as RunUntil rounds a time to a step.
inline double LongestWaitSteps(double rateHz) { return std::ceil(kMaxSimulatedSeconds * rateHz - 1e-9); }

struct SimulatorOptions {
    double rateHz = 100.0;     // physics steps per second
    std::FILE* csv = nullptr;  // per-step rows, written as they happen
    std::FILE* out = stdout;   // what the scenario prints (reports, menu tree); may be null
    // A wait for steps fails when they have not come within ten times their
    // nominal duration, and at least this many seconds.
    double stepAllowance = 5.0;
    // How errors name the trace, the CSV and the output.
    std::string traceName = "the trace", csvName = "the CSV", outName = "the output";
};

struct PluginReport {
    std::string name, version, author;
};

class Simulator {
public:
    Simulator(HostTrace& trace, SimulatorOptions options);
    ~Simulator();  // unloads plug-ins still loaded, stops the physics thread
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Plug-ins. Load opens the package once (reporting what
    // RegisterUserPlugin says), then calls LoadPlugin; Unload calls
    // UnLoadPlugin and keeps the package open.
    HostStatus LoadPlugin(const std::string& path);
    HostStatus UnloadPlugin(const std::string& path);
    HostStatus RegisterPlugin(const std::string& path, PluginReport* report = nullptr);

    // World.
    HostStatus SpawnCar(const std::string& name, const VehicleState& start);
    HostStatus DestroyCar(const std::string& name);
    HostStatus AddThing(const std::string& name);
    HostStatus SetHostInputs(const std::string& car, const DrivingInputs& inputs);
    // The log server reports the named car or thing with the record's first
    // byte set to kind.
    HostStatus Report(const std::string& name, std::uint8_t kind);
    int RaiseEvent(std::uint8_t code, bool value);
    HostStatus Click(const std::string& item);

    // Time. Both fail when the steps do not come (the physics thread has
    // stopped, or is stalled past the allowance), or when they would take
    // more than kMaxSimulatedSeconds.
    HostStatus WaitSteps(std::uint64_t steps);
    HostStatus RunUntil(double seconds);
    std::uint64_t Steps() const { return steps_.load(); }
    double Time() const { return static_cast<double>(Steps()) / options_.rateHz; }

    // Looking in.
    TMenuItem* FindMenuItem(const std::string& nameOrCaption) const;
    TMenuItem* ParentMenu() const { return tools_.get(); }
    std::string MenuTree() const;
    SimCar* FindCar(const std::string& name) const;
    SimApplicationServices& Services() const { return *services_; }
    SimLogServer& LogServer() const { return *logServer_; }
    HostTrace& Trace() const { return trace_; }
    // Each car's path, a point per 10 ms or per step if slower; kept after a
    // car is destroyed. Call with the physics thread stopped or between steps.
    std::map<std::string, std::vector<VehicleState>> Paths() const;

    void StopPhysics();
    // Writes to the output given in the options (scenario prints, reports).
    void Print(const std::string& text) const;
    // The first write that failed on the trace, the CSV or the output.
    HostStatus OutputStatus() const;

    // Called on the physics thread after each car's step (tests look in here).
    using StepObserver = void (*)(void* context, const SimCar& car, const SimCar::Step& step);
    void SetStepObserver(StepObserver observer, void* context);

private:
    struct Package {
        std::unique_ptr<PluginPackage> package;
        bool instanceLoaded = false;
    };

    void PhysicsLoop(std::stop_token stop);
    static void SdkSink(void* context, std::string_view line);

    HostTrace& trace_;
    SimulatorOptions options_;

    std::unique_ptr<TMenuItem> mainMenu_, file_, exit_, tools_, optionsItem_;
    RefPtr<SimLogServer> logServer_;
    RefPtr<SimMenuHost> menuHost_;
    RefPtr<SimApplicationServices> services_;

    std::map<std::string, Package> packages_;
    std::vector<std::string> packageOrder_;  // unloaded in reverse order
    std::map<std::string, RefPtr<SimThing>> things_;
    std::int32_t nextObjectNumber_ = 1;
    std::uint32_t nextReportNumber_ = 1;

    mutable std::mutex worldMutex_;  // cars_, paths_, observer_
    std::vector<RefPtr<SimCar>> cars_;
    std::map<std::string, std::vector<VehicleState>> paths_;
    StepObserver observer_ = nullptr;
    void* observerContext_ = nullptr;

    std::atomic<int> csvError_{0};  // errno of the first failed write
    mutable std::atomic<int> outError_{0};
    std::atomic<std::uint64_t> steps_{0};
    std::mutex stepMutex_;
    std::condition_variable stepSignal_;
    std::jthread physics_;
};
