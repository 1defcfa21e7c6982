// Reading a vehicle profile (its file and its DBC, vehicle/profile.h), which
// a large DBC makes take a while: what it ends with, the worker thread that
// reads it away from the UI thread, and how a test holds a read.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vehicle {
class VehicleProfile;
}

// What reading a profile ended with: the profile, compiled, or why it
// cannot be used ("FILE:LINE: why").
struct LoadedProfile {
    std::shared_ptr<const vehicle::VehicleProfile> profile;
    std::string error;  // empty when `profile` is there
};

// Reads the profile at `path` and the DBC it names; any thread.
LoadedProfile LoadVehicleProfile(const std::string& path) noexcept;

// The read Connect CAN and the profile chooser use: LoadVehicleProfile,
// unless a test selected another (one that holds until it lets go); null
// selects LoadVehicleProfile again.
using ProfileRead = LoadedProfile (*)(const std::string& path);
void SelectProfileRead(ProfileRead read) noexcept;
ProfileRead SelectedProfileRead() noexcept;

// A profile read on a worker thread of its own, so that the thread that
// asks (the UI thread) never waits on a large DBC. Start returns at once;
// once the read has ended the worker leaves the result and calls `wake`
// (on the worker, so it must not block: a post to the UI thread), and the
// asking thread takes the result. Abandon, and the destructor, let a load
// go: its result, when it comes, goes nowhere, and once Abandon has
// returned `wake` is not called again, so that its context may go. Nothing
// waits for the worker: it ends by itself when its read ends (a read is
// bounded: regular files of limited size, never a FIFO or a device).
// All but `wake` on the one thread that owns the loader.
class ProfileLoader {
public:
    using Wake = void (*)(void* context);
    ProfileLoader(Wake wake, void* context) noexcept : wake_(wake), context_(context) {}
    ~ProfileLoader() { Abandon(); }
    ProfileLoader(const ProfileLoader&) = delete;
    ProfileLoader& operator=(const ProfileLoader&) = delete;

    // Reads `path` with SelectedProfileRead() on a new thread; false, and
    // nothing started, when a load is under way already or the system could
    // not create the thread.
    bool Start(const std::string& path) noexcept;
    // A load was started and its result is neither taken nor abandoned.
    bool Busy() const noexcept { return state_ != nullptr; }
    // The result once the worker has left it (the load is over then, Busy
    // false); nothing before.
    std::optional<LoadedProfile> Take() noexcept;
    void Abandon() noexcept;

private:
    struct State;
    static void Work(std::shared_ptr<State> state, ProfileRead read, std::string path) noexcept;

    std::shared_ptr<State> state_;  // the load under way
    Wake wake_;
    void* context_;
};

// Workers that have not ended yet, abandoned ones too.
int ProfileLoadsRunning() noexcept;
