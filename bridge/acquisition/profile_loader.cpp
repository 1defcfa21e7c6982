/*
 * Runs one profile read at a time per loader on a detached thread, and turns exceptions from the
 * read into error text. Loader and worker each hold a share of one State, so either may finish
 * first without leaving the other a dangling pointer. Start hands a share to the worker, Work
 * fills in the result under the mutex, and Take or Abandon drops the loader's share.
 */
#include "acquisition/profile_loader.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "vehicle/profile.h"

namespace {
// Null stands for LoadVehicleProfile; SelectedProfileRead resolves it.
std::atomic<ProfileRead> g_read{nullptr};
std::atomic<int> g_running{0};
}  // namespace

LoadedProfile LoadVehicleProfile(const std::string& path) noexcept {
    LoadedProfile loaded;
    try {
        auto profile = std::make_shared<vehicle::VehicleProfile>();
        if (profile->Load(path, loaded.error)) loaded.profile = std::move(profile);
    } catch (const std::exception& e) {
        loaded.profile.reset();
        loaded.error = "vehicle profile '" + path + "': " + e.what();
    }
    return loaded;
}

void SelectProfileRead(ProfileRead read) noexcept { g_read.store(read); }

ProfileRead SelectedProfileRead() noexcept {
    const ProfileRead read = g_read.load();
    return read != nullptr ? read : &LoadVehicleProfile;
}

// What the loader and its worker share. `abandoned` and the result under
// the mutex; the worker calls `wake` holding it, so an Abandon that has
// returned has seen the last call.
struct ProfileLoader::State {
    std::mutex m;
    bool abandoned = false;
    bool done = false;
    LoadedProfile result;
    Wake wake = nullptr;
    void* context = nullptr;
};

bool ProfileLoader::Start(const std::string& path) noexcept {
    if (state_ != nullptr) return false;
    try {
        auto state = std::make_shared<State>();
        state->wake = wake_;
        state->context = context_;
        // Counted before the thread exists, so the worker's own decrement cannot come first; a
        // failed launch takes it back.
        g_running.fetch_add(1);
        try {
            // The read function is picked here, on the calling thread, so a later
            // SelectProfileRead does not alter this load.
            std::thread(&ProfileLoader::Work, state, SelectedProfileRead(), path).detach();
        } catch (...) {
            g_running.fetch_sub(1);
            return false;
        }
        state_ = std::move(state);
        return true;
    } catch (...) {
        return false;
    }
}

void ProfileLoader::Work(std::shared_ptr<State> state, ProfileRead read, std::string path) noexcept {
    LoadedProfile loaded;
    try {
        loaded = read(path);
    } catch (const std::exception& e) {
        loaded = {nullptr, "vehicle profile '" + path + "': " + e.what()};
    } catch (...) {
        loaded = {nullptr, "vehicle profile '" + path + "' not read"};
    }
    {
        std::lock_guard lock(state->m);
        if (!state->abandoned) {
            state->result = std::move(loaded);
            state->done = true;
            // The mutex is not recursive: a `wake` that called Take or Abandon directly would
            // deadlock.
            if (state->wake != nullptr) state->wake(state->context);
        }
    }
    // An abandoned profile goes here, on the worker.
    loaded = LoadedProfile();
    // Released before the count drops, so a count of 0 means no worker still holds a State or a
    // profile.
    state.reset();
    g_running.fetch_sub(1);
}

std::optional<LoadedProfile> ProfileLoader::Take() noexcept {
    const std::shared_ptr<State> state = state_;
    if (state == nullptr) return std::nullopt;
    std::optional<LoadedProfile> result;
    {
        std::lock_guard lock(state->m);
        // Too early a call leaves state_ in place, so the load stays busy and can be taken later.
        if (!state->done) return std::nullopt;
        result = std::move(state->result);
    }
    state_.reset();
    return result;
}

void ProfileLoader::Abandon() noexcept {
    // Declared before the lock, so the mutex outlives its unlocking even when this is the last
    // share.
    const std::shared_ptr<State> state = std::move(state_);
    state_.reset();
    if (state == nullptr) return;
    std::lock_guard lock(state->m);
    state->abandoned = true;
}

int ProfileLoadsRunning() noexcept { return g_running.load(); }
