// An in-process host with the real Sarnobel package loaded from disk, driven
// through the same scenario commands as sim-host, with its trace kept in
// memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "scenario.h"
#include "simulator.h"

class PluginHost : public ::testing::Test {
protected:
    static constexpr const char* kItem = "controlVehicleWithCANMenu";

    void SetUp() override { sim_ = std::make_unique<Simulator>(trace_, SimulatorOptions{RateHz(), nullptr, nullptr}); }

    void TearDown() override {
        sim_.reset();
        // The plug-in never calls the host from the physics thread.
        for (const std::string& line : trace_.Lines()) EXPECT_NE(line.rfind("physics ", 0), 0u) << line;
    }

    virtual double RateHz() const { return 200; }

    // Runs scenario text; every command must succeed.
    void Run(const std::string& text) {
        const ScenarioScript script = ParseScenario(text, {{"SARNOBEL", SARNOBEL_PATH}});
        ASSERT_TRUE(script.ok()) << script.errorLine << ": " << script.error;
        const ScenarioOutcome outcome = RunScenario(*sim_, script.commands);
        ASSERT_TRUE(outcome.ok()) << "line " << outcome.failedLine << ": " << outcome.error;
    }

    // The plug-in's calls made during the last command that starts with
    // `command`: the lines between its note and the next command's note.
    std::vector<std::string> CallsDuring(const std::string& command) const { return Calls(command, true); }

    // Every plug-in call after the last command that starts with `command`.
    std::vector<std::string> CallsSince(const std::string& command) const { return Calls(command, false); }

    // Every plug-in call so far that contains text.
    std::vector<std::string> CallsWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& l : trace_.Lines())
            if (!IsNote(l) && l.find(text) != std::string::npos) found.push_back(l);
        return found;
    }

    SimCar& Car(const std::string& name) const {
        SimCar* car = sim_->FindCar(name);
        EXPECT_NE(car, nullptr) << name;
        return *car;
    }

    HostTrace trace_;
    std::unique_ptr<Simulator> sim_;

private:
    static bool IsNote(const std::string& l) { return l.rfind("# ", 0) == 0; }
    // Notes of scenario commands read "# <line>: <command>".
    static bool IsCommand(const std::string& l, const std::string& command) {
        if (!IsNote(l) || l.size() < 3 || l[2] < '0' || l[2] > '9') return false;
        const auto colon = l.find(": ");
        return colon != std::string::npos && (command.empty() || l.compare(colon + 2, command.size(), command) == 0);
    }
    std::vector<std::string> Calls(const std::string& command, bool onlyThatCommand) const {
        const std::vector<std::string> lines = trace_.Lines();
        std::size_t start = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (IsCommand(lines[i], command)) start = i + 1;
        std::vector<std::string> calls;
        for (std::size_t i = start; i < lines.size(); ++i) {
            if (onlyThatCommand && IsCommand(lines[i], "")) break;
            if (!IsNote(lines[i])) calls.push_back(lines[i]);
        }
        return calls;
    }
};
