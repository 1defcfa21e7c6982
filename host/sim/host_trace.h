// The host's record of what plug-ins do to it.
//
// One line per call that a plug-in makes on the host, in the order made:
//
//   main car:A.SetDrivingInputsHandler h3
//   main logserver.Subscribe h2 flags=1 interval=1000 count=1
//   main menu:ToolsMenu.Insert 0 controlVehicleWithCANMenu
//
// The first word is the calling thread's role ("main", "physics", or
// "other" for threads the host did not start), then the object and the
// operation, then the arguments. Method references are written as h<n>, one
// number per distinct (code, instance) pair in order of first appearance,
// "nil" for an empty one, so that equal references read equal. What the
// host itself does (the scenario's commands) is written as comment lines
// starting with "# ", which makes a trace easy to split into steps.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "f8plugincore/method.h"

// Each host thread names its role once, at its start.
void SetThreadRole(const char* role) noexcept;
const char* ThreadRole() noexcept;

class HostTrace {
public:
    // out may be null (no file); keepLines keeps a copy for Lines().
    explicit HostTrace(std::FILE* out = nullptr, bool keepLines = true);

    // A call made by a plug-in on object target.
    void Call(std::string_view target, std::string_view operation, std::string_view args = {});
    // A line from the SDK's own objects (menus), already "object.operation args".
    void Sdk(std::string_view line);
    // Something the host did.
    void Note(std::string_view text);

    std::string Handler(const TMethod& method);
    std::vector<std::string> Lines() const;
    // The errno of the first line that could not be written to out, else 0;
    // nothing more is written after it.
    int WriteError() const;

private:
    void Write(const std::string& line);

    mutable std::mutex mutex_;
    std::FILE* out_;
    bool keep_;
    int writeError_ = 0;
    std::vector<std::string> lines_;
    std::vector<TMethod> handlers_;
};
