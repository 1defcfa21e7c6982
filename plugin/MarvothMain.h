// Unit MarvothMain: the Sarnobel plug-in.
//
// The host loads the package and calls RegisterUserPlugin, LoadPlugin and
// UnLoadPlugin. LoadPlugin builds the one TAPlugin, which puts the item
// "Start control with CAN" at the top of the host's parent menu. A click
// switches control on: the plug-in opens the driving-input record that the
// bridge publishes, takes the car that the log server reports and answers
// the car's driving-input calls from the record. The next click switches it
// off again.
//
// Threads (the host's contract, see plugincore.h): the click, AbleMenus,
// OnLog and onDestroy arrive on the host's main thread, so the fields they
// share need no guard. OnCalculateDrivingInputs arrives on the physics
// thread and reads only pUserInfoShareMem, an atomic pointer set before the
// handler is installed and cleared only after the host has confirmed that
// the handler is gone and no call of it is running.
#pragma once

#include <atomic>
#include <string>

#include "f8plugincore/package_entry.h"
#include "f8plugincore/plugincore.h"
#include "shared_record/shared_record.h"

class TAPlugin final : public TF8PluginClass {
public:
    void AfterConstruction() override;
    void BeforeDestruction() override;

    const RefPtr<IF8ApplicationServices>& winRoadApplication() const { return p_winRoadApplication; }

private:
    // The handlers the host calls (through the SDK's method references) let
    // no exception out; each runs its work inside a catch-all.
    void controlVehicleInFrontMenuClick(TObject* Sender);
    void ToggleControl();
    void TakeReportedCar(IF8Object* object, TLogInstanceIdInformation info);
    void StopControlWithCAN();
    void OnCalculateDrivingInputs(double time, float& throttle, float& brake, float& steering, float& fourth) noexcept;
    void onDestroy(IF8DBObject* object) noexcept;
    void OnLog(double time, IF8Object* object, TLogInstanceIdInformation info);
    void OpenshareMem();
    void EstablishMaping();
    void ReadMsgToMem(float& steeringAngle, float& gasPedal, float& brakePedal) noexcept;
    void DestoryMaping();
    void NoteCutRecord() noexcept;
    void CloseshareMem();
    void AbleMenus(bool enabled);

    void ReleaseCurrentCar();

    // Bound method references: the same pair every time, which is how the
    // host recognises a handler when it is removed again.
    TF8EventHandler AbleMenusMethod() { return TF8EventHandler::Bind<&TAPlugin::AbleMenus>(this); }
    TF8LogHandler OnLogMethod() { return TF8LogHandler::Bind<&TAPlugin::OnLog>(this); }
    TF8DestroyHandler OnDestroyMethod() { return TF8DestroyHandler::Bind<&TAPlugin::onDestroy>(this); }
    TF8DrivingInputsHandler DrivingInputsMethod() {
        return TF8DrivingInputsHandler::Bind<&TAPlugin::OnCalculateDrivingInputs>(this);
    }

    RefPtr<IF8ApplicationServices> p_winRoadApplication;
    bool p_doControl = false;
    RefPtr<IF8CarInstance> p_currentCarInFront;
    RefPtr<IF8LogServer> p_logServer;
    TMenuItem* p_controlVehicleInFrontMenu = nullptr;
    TMethodArray p_onLogMethods;
    std::u16string shareMemName;
    MappingHandle fileHandle = 0;
    // The view is mapped read-only, hence const.
    std::atomic<const TShareMsg*> pUserInfoShareMem{nullptr};
    bool p_cutNoted = false;  // the cut of this view is told once (main thread)
};

// The one instance while the plug-in is loaded, else null.
extern TAPlugin* APlugin;

// Entry points. On Windows they are exported under their decorated names
// (Sarnobel.def) in the register convention (package_entry.h); ELF has no
// room for those names, so there they carry plain ones. None lets an
// exception out: past the package's edge it would end the host.
extern "C" {
F8_PACKAGE_ENTRY void RegisterUserPlugin(std::u16string& name, std::u16string& version, std::u16string& author);
F8_PACKAGE_ENTRY void LoadPlugin();
F8_PACKAGE_ENTRY void UnLoadPlugin();
}
