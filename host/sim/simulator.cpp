/*
 * Simulates the host around the plug-ins: the main thread opens packages, works the menu and
 * changes the world, while a physics thread steps the cars at a fixed rate. worldMutex_ guards
 * what both threads touch: the cars, their paths and the step observer. After each step the
 * physics thread publishes the step count under stepMutex_ and signals it, which is what WaitSteps
 * and RunUntil sleep on. Failed writes to the CSV or the output do not stop the run; their error
 * codes are kept until OutputStatus reports them.
 */
#include "simulator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "f8plugincore/sdk_trace.h"
#include "f8plugincore/utf16.h"

namespace {

// The caller owns the item; the parent is given only a plain pointer, as its last entry. The
// members that hold these items must therefore outlive any use of the tree.
std::unique_ptr<TMenuItem> MakeItem(const char* name, const char* caption, TMenuItem* parent) {
    auto item = std::make_unique<TMenuItem>(nullptr);
    item->SetName(Utf8ToUtf16(name));
    item->SetCaption(Utf8ToUtf16(caption));
    if (parent != nullptr) parent->Insert(parent->Count(), item.get());
    return item;
}

// Searches depth first, the item itself before its entries, and returns the first exact match, so
// of two equal captions the one higher up in the printed menu wins.
TMenuItem* FindIn(TMenuItem* item, const std::u16string& key, bool byCaption) {
    if ((byCaption ? item->Caption() : item->Name()) == key) return item;
    for (std::size_t i = 0; i < item->Count(); ++i)
        if (TMenuItem* found = FindIn(item->Items(i), key, byCaption)) return found;
    return nullptr;
}

// Writes one line per item, indented by two blanks per level, with its entries below it in menu
// order.
void AppendTree(const TMenuItem* item, int depth, std::string& out) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += item->Label();
    if (!item->Caption().empty()) out += " \"" + Utf16ToUtf8(item->Caption()) + "\"";
    if (!item->Enabled()) out += " (disabled)";
    out += '\n';
    for (std::size_t i = 0; i < item->Count(); ++i) AppendTree(item->Items(i), depth + 1, out);
}

}  // namespace

Simulator::Simulator(HostTrace& trace, SimulatorOptions options) : trace_(trace), options_(options) {
    SetThreadRole("main");
    mainMenu_ = MakeItem("MainMenu", "", nullptr);
    file_ = MakeItem("FileMenu", "File", mainMenu_.get());
    exit_ = MakeItem("ExitMenu", "Exit", file_.get());
    tools_ = MakeItem("ToolsMenu", "Tools", mainMenu_.get());
    optionsItem_ = MakeItem("OptionsMenu", "Options...", tools_.get());

    // The services are given references to the log server and the menu host, so those two must
    // exist first. Plug-in items go under the Tools menu, which is passed to the menu host as
    // their parent.
    logServer_ = RefPtr<SimLogServer>(new SimLogServer(trace_));
    menuHost_ = RefPtr<SimMenuHost>(new SimMenuHost(trace_, tools_.get()));
    services_ = RefPtr<SimApplicationServices>(
        new SimApplicationServices(trace_, RefPtr<IF8MenuHost>(menuHost_.get()), RefPtr<IF8LogServer>(logServer_.get())));
    SetApplicationServices(static_cast<IF8ApplicationServices*>(services_.get()));
    // From here on, menu operations are the plug-ins'.
    SetSdkTraceSink(&Simulator::SdkSink, this);

    if (options_.csv != nullptr) {
        // Cleared so that a nonzero errno afterwards comes from these calls; a failure that sets
        // none is recorded as EIO, since 0 means no error.
        errno = 0;
        if (std::fputs("step,time,car,throttle,brake,steering,fourth,fed,x,y,heading,speed\n", options_.csv) == EOF ||
            std::fflush(options_.csv) != 0)
            csvError_.store(errno != 0 ? errno : EIO);
    }
    // Started last, because the loop uses the options, the world and the CSV at once; the header
    // above is thus written before any row.
    physics_ = std::jthread([this](std::stop_token stop) { PhysicsLoop(stop); });
}

// The order matters. Plug-ins are unloaded first, the last opened first, while the services, the
// menu and the cars still exist. Then the physics ends, the objects are released and the libraries
// are closed.
Simulator::~Simulator() {
    for (auto it = packageOrder_.rbegin(); it != packageOrder_.rend(); ++it) {
        Package& p = packages_[*it];
        // A package stays open after UnloadPlugin, so only those loaded and not yet unloaded get
        // the call here.
        if (!p.instanceLoaded) continue;
        trace_.Note("shutdown: unload " + *it);
        p.package->EntryPoints().unloadPlugin();
        p.instanceLoaded = false;
    }
    // Once the thread is joined, no step can use a car or the observer any more, and the cars can
    // be released.
    StopPhysics();
    {
        std::lock_guard lock(worldMutex_);
        cars_.clear();
    }
    things_.clear();
    packages_.clear();  // closes the libraries, now that nothing of theirs is installed
    // The sink holds a pointer to this object and must not outlive it.
    SetSdkTraceSink(nullptr, nullptr);
    SetApplicationServices(nullptr);
}

void Simulator::SdkSink(void* context, std::string_view line) { static_cast<Simulator*>(context)->trace_.Sdk(line); }

// Flushes each text so that it is visible at once, for instance to a process reading the output
// through a pipe. After the first failed write nothing more is printed, which keeps the first
// error code.
void Simulator::Print(const std::string& text) const {
    if (options_.out == nullptr || outError_.load() != 0) return;
    errno = 0;
    if (std::fputs(text.c_str(), options_.out) == EOF || std::fflush(options_.out) != 0)
        outError_.store(errno != 0 ? errno : EIO);
}

// Reports one failure at most, looking at the trace first, then the CSV, then the output.
HostStatus Simulator::OutputStatus() const {
    const auto fail = [](const std::string& name, int error) {
        return HostStatus::Fail("cannot write " + name + ": " + std::strerror(error));
    };
    if (const int e = trace_.WriteError()) return fail(options_.traceName, e);
    if (const int e = csvError_.load()) return fail(options_.csvName, e);
    if (const int e = outError_.load()) return fail(options_.outName, e);
    return {};
}

// Plug-ins -----------------------------------------------------------------

HostStatus Simulator::RegisterPlugin(const std::string& path, PluginReport* report) {
    const auto it = packages_.find(path);
    if (it == packages_.end()) return HostStatus::Fail("plug-in '" + path + "' is not loaded");
    // Strings that already hold text, as a host that reuses them would pass.
    std::u16string name = u"(previous name)", version = u"(previous version)", author = u"(previous author)";
    it->second.package->EntryPoints().registerUserPlugin(name, version, author);
    PluginReport r{Utf16ToUtf8(name), Utf16ToUtf8(version), Utf16ToUtf8(author)};
    trace_.Note("registered: name \"" + r.name + "\" version \"" + r.version + "\" author \"" + r.author + "\"");
    Print("plug-in " + path + ": \"" + r.name + "\" version \"" + r.version + "\" by \"" + r.author + "\"\n");
    if (report != nullptr) *report = r;
    return {};
}

// Opens the package only the first time a path is seen; later calls just call loadPlugin again.
// Packages are keyed by the path as written, so two spellings of one path count as two packages.
HostStatus Simulator::LoadPlugin(const std::string& path) {
    if (packages_.find(path) == packages_.end()) {
        std::string error;
        std::unique_ptr<PluginPackage> package = PluginPackage::Open(path, error);
        if (!package) return HostStatus::Fail(error);
        packages_[path].package = std::move(package);
        // The package must be stored before this call, which looks it up by path; for the same
        // reason its status can be ignored.
        packageOrder_.push_back(path);
        RegisterPlugin(path);
    }
    Package& p = packages_[path];
    p.package->EntryPoints().loadPlugin();
    p.instanceLoaded = true;
    return {};
}

HostStatus Simulator::UnloadPlugin(const std::string& path) {
    const auto it = packages_.find(path);
    if (it == packages_.end()) return HostStatus::Fail("plug-in '" + path + "' is not loaded");
    it->second.package->EntryPoints().unloadPlugin();
    it->second.instanceLoaded = false;
    return {};
}

// World --------------------------------------------------------------------

SimCar* Simulator::FindCar(const std::string& name) const {
    std::lock_guard lock(worldMutex_);
    for (const RefPtr<SimCar>& car : cars_)
        if (car->Name() == name) return car.get();
    return nullptr;
}

HostStatus Simulator::SpawnCar(const std::string& name, const VehicleState& start) {
    // Cars and things share one set of names, since Report finds either by name alone. FindCar
    // takes worldMutex_ itself, so it is called before the lock below.
    if (FindCar(name) != nullptr || things_.count(name) != 0)
        return HostStatus::Fail("an object named '" + name + "' exists already");
    RefPtr<SimCar> car(new SimCar(trace_, name, nextObjectNumber_++, start));
    std::lock_guard lock(worldMutex_);
    cars_.push_back(car);
    // The path begins with the starting pose. Paths outlive their cars: a new car with the name of
    // a destroyed one continues the same list.
    paths_[name].push_back(start);
    return {};
}

HostStatus Simulator::DestroyCar(const std::string& name) {
    RefPtr<SimCar> car;
    {
        std::lock_guard lock(worldMutex_);
        const auto it = std::find_if(cars_.begin(), cars_.end(), [&](const RefPtr<SimCar>& c) { return c->Name() == name; });
        if (it == cars_.end()) return HostStatus::Fail("no car named '" + name + "'");
        // This reference keeps the car alive after it is erased, until HostDestroy has returned.
        car = *it;
        cars_.erase(it);  // no step after this one ends
    }
    // Called without worldMutex_, so the destroy handlers do not hold up the physics and may run
    // code that takes the lock.
    car->HostDestroy();
    return {};
}

HostStatus Simulator::AddThing(const std::string& name) {
    if (FindCar(name) != nullptr || things_.count(name) != 0)
        return HostStatus::Fail("an object named '" + name + "' exists already");
    // Needs no lock, because the physics loop does not touch things_.
    things_[name] = RefPtr<SimThing>(new SimThing(trace_, name));
    return {};
}

HostStatus Simulator::SetHostInputs(const std::string& name, const DrivingInputs& inputs) {
    SimCar* car = FindCar(name);
    if (car == nullptr) return HostStatus::Fail("no car named '" + name + "'");
    car->HostSetInputs(inputs);
    return {};
}

HostStatus Simulator::Report(const std::string& name, std::uint8_t kind) {
    RefPtr<IF8Object> object;
    std::uint32_t number = 0;
    if (SimCar* car = FindCar(name)) {
        object = RefPtr<IF8Object>(car->AsObject());  // held for the duration of the calls
        number = static_cast<std::uint32_t>(car->HostId());
    } else if (const auto it = things_.find(name); it != things_.end()) {
        object = RefPtr<IF8Object>(it->second.get());
    } else {
        return HostStatus::Fail("no car or thing named '" + name + "'");
    }
    // A thing is reported with object number 0, a car with its own number. Report numbers rise by
    // one with each report; an unknown name returned above and uses none.
    TLogInstanceIdInformation info{};
    info.Kind = kind;
    info.ObjectNumber = number;
    info.ReportNumber = nextReportNumber_++;
    logServer_->HostReport(object.get(), Time(), info);
    return {};
}

int Simulator::RaiseEvent(std::uint8_t code, bool value) { return services_->HostRaise(code, value); }

// Searches the whole tree by name before trying captions, so a name anywhere wins over an equal
// caption higher up.
TMenuItem* Simulator::FindMenuItem(const std::string& key) const {
    const std::u16string k = Utf8ToUtf16(key);
    if (TMenuItem* item = FindIn(mainMenu_.get(), k, false)) return item;
    return FindIn(mainMenu_.get(), k, true);
}

HostStatus Simulator::Click(const std::string& key) {
    TMenuItem* item = FindMenuItem(key);
    if (item == nullptr) return HostStatus::Fail("no menu item named '" + key + "'");
    // A disabled item is not an error: the click is noted in the output and the call succeeds,
    // whereas an unknown item fails.
    if (!item->Enabled()) {
        Print("menu item '" + key + "' is disabled: click ignored\n");
        return {};
    }
    item->Click();
    return {};
}

std::string Simulator::MenuTree() const {
    std::string out;
    AppendTree(mainMenu_.get(), 0, out);
    return out;
}

std::map<std::string, std::vector<VehicleState>> Simulator::Paths() const {
    std::lock_guard lock(worldMutex_);
    return paths_;
}

// Time ---------------------------------------------------------------------

void Simulator::SetStepObserver(StepObserver observer, void* context) {
    std::lock_guard lock(worldMutex_);
    observer_ = observer;
    observerContext_ = context;
}

void Simulator::PhysicsLoop(std::stop_token stop) {
    SetThreadRole("physics");
    using clock = std::chrono::steady_clock;
    const double dt = 1.0 / options_.rateHz;
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(dt));
    // Thins the stored paths to about 100 points per second: every 10th step at 1000 Hz, every
    // step at 100 Hz. At 30 Hz lround gives 0, which max raises to 1 so that the modulo below
    // never divides by zero.
    const std::uint64_t keepEvery = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::lround(options_.rateHz / 100)));
    auto next = clock::now();
    std::uint64_t step = 0;
    while (!stop.stop_requested()) {
        // Multiplied from the step count rather than summed, so rounding errors do not pile up.
        // The first step is number 1 and has time 0.
        const double time = static_cast<double>(step) * dt;
        ++step;
        {
            // Held for the whole step, so a car is added or removed only between steps and Paths
            // never sees half of one.
            std::lock_guard lock(worldMutex_);
            for (const RefPtr<SimCar>& car : cars_) {
                const SimCar::Step s = car->HostStep(time, dt);
                if (options_.csv != nullptr && csvError_.load() == 0) {
                    std::fprintf(options_.csv, "%llu,%.6f,%s,%.9g,%.9g,%.9g,%.9g,%d,%.6f,%.6f,%.6f,%.6f\n",
                                 static_cast<unsigned long long>(step), time, car->Name().c_str(),
                                 static_cast<double>(s.inputs.throttle), static_cast<double>(s.inputs.brake),
                                 static_cast<double>(s.inputs.steering), static_cast<double>(s.inputs.fourth),
                                 s.fed ? 1 : 0, s.state.x, s.state.y, s.state.heading, s.state.speed);
                }
                if (step % keepEvery == 0) paths_[car->Name()].push_back(s.state);
                if (observer_ != nullptr) observer_(observerContext_, *car, s);
            }
            if (options_.csv != nullptr && csvError_.load() == 0) {
                errno = 0;
                if (std::ferror(options_.csv) != 0 || std::fflush(options_.csv) != 0)
                    csvError_.store(errno != 0 ? errno : EIO);
            }
        }
        {
            // The count changes under the mutex that WaitSteps holds while testing it; otherwise
            // the signal could fall between its test and its sleep and be missed. It is published
            // after all cars have moved, so a waiter that sees a step finds it complete.
            std::lock_guard lock(stepMutex_);
            steps_.store(step);
        }
        stepSignal_.notify_all();
        next += period;
        const auto now = clock::now();
        // After a shorter delay the sleeps return at once until the lost steps are made up. Past
        // 100 periods, one second at 100 Hz, the schedule restarts from now and the lost time is
        // dropped.
        if (now > next + 100 * period) next = now;  // after a long stall, do not race to catch up
        std::this_thread::sleep_until(next);
    }
}

void Simulator::StopPhysics() {
    // Makes a second call do nothing.
    if (!physics_.joinable()) return;
    physics_.request_stop();
    physics_.join();
    stepSignal_.notify_all();
}

HostStatus Simulator::WaitSteps(std::uint64_t count) {
    const double seconds = static_cast<double>(count) / options_.rateHz;
    // Checked before the deadline is worked out, which also keeps that sum within the range of the
    // clock.
    if (static_cast<double>(count) > LongestWaitSteps(options_.rateHz)) {
        char text[160];
        std::snprintf(text, sizeof text, "%llu steps are %.6g s at %g steps per second, more than the %.0f s a wait may take",
                      static_cast<unsigned long long>(count), seconds, options_.rateHz, kMaxSimulatedSeconds);
        return HostStatus::Fail(text);
    }
    if (!physics_.joinable()) return HostStatus::Fail("the physics has stopped: no step will come");
    std::unique_lock lock(stepMutex_);
    const std::uint64_t start = steps_.load();
    // Counted from the steps done at this moment, so a count of 0 is met at once.
    const std::uint64_t target = start + count;
    // Allows ten times the nominal duration, but at least stepAllowance: 200 steps at 100 Hz are 2
    // s and get 20 s, unless the allowance is longer.
    const double limit = std::max(options_.stepAllowance, 10.0 * seconds);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
    if (stepSignal_.wait_until(lock, deadline, [&] { return steps_.load() >= target; })) return {};
    char text[160];
    std::snprintf(text, sizeof text, "only %llu of %llu steps came within %.3g s",
                  static_cast<unsigned long long>(steps_.load() - start), static_cast<unsigned long long>(count), limit);
    return HostStatus::Fail(text);
}

HostStatus Simulator::RunUntil(double seconds) {
    // Written as a negated "inside" so that nan is refused too.
    if (!(seconds >= 0 && seconds <= kMaxSimulatedSeconds)) {
        char text[96];
        std::snprintf(text, sizeof text, "cannot run until %g s: from 0 to %.0f s", seconds, kMaxSimulatedSeconds);
        return HostStatus::Fail(text);
    }
    // Rounds up to whole steps, with a little slack for products that land just above one: 0.07 *
    // 100 gives slightly more than 7 in floating point and would otherwise ask for 8 steps.
    const double target = std::ceil(seconds * options_.rateHz - 1e-9);
    const double now = static_cast<double>(Steps());
    // With a target of 200 and 150 steps done, this waits for 50 more. A time already reached
    // succeeds at once.
    if (target > now) return WaitSteps(static_cast<std::uint64_t>(target - now));
    return {};
}
