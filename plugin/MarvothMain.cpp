#include "MarvothMain.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "f8plugincore/sdk_trace.h"

TAPlugin* APlugin = nullptr;

namespace {

constexpr char16_t kMappingName[] = u"ucwinroadwithcan";
constexpr char16_t kMenuName[] = u"controlVehicleWithCANMenu";
constexpr char16_t kStartCaption[] = u"Start control with CAN";
constexpr char16_t kStopCaption[] = u"Stop control with CAN";
// "Memory-mapped file opened successfully!": set when the open succeeds and
// replaced by the Stop caption within the same click.
constexpr char16_t kOpenedCaption[] = u"已成功打开内存映射文件！";

constexpr std::uint8_t kEnableMenusEvent = 193;

constexpr bool SameName(std::u16string_view wide, std::string_view narrow) {
    if (wide.size() != narrow.size()) return false;
    for (std::size_t i = 0; i < wide.size(); ++i)
        if (wide[i] != static_cast<unsigned char>(narrow[i])) return false;
    return true;
}
// The record's open uses the one name both deliverables share.
static_assert(SameName(kMappingName, kShareMemName));

// Nothing leaves the package as an exception: past its edge (into the host,
// or back through the SDK's library) an exception ends the host's process.
// What would have escaped is caught here and reported in the host's trace.
void ReportEscape(const char* where, const char* what) noexcept {
    char line[256];
    std::snprintf(line, sizeof line, "Sarnobel: %s stopped by an exception: %s", where, what);
    SdkTrace(line);
}

template <class Body>
void AtTheEdge(const char* where, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        ReportEscape(where, e.what());
    } catch (...) {
        ReportEscape(where, "not a std::exception");
    }
}

}  // namespace

// Lifecycle --------------------------------------------------------------

void TAPlugin::AfterConstruction() {
    TF8PluginClass::AfterConstruction();
    p_doControl = false;
    p_winRoadApplication.reset();
    Supports(ApplicationServices(), IID_IF8ApplicationServices, p_winRoadApplication);
    p_winRoadApplication->RegisterEventHandler(kEnableMenusEvent, AbleMenusMethod());
    p_controlVehicleInFrontMenu = Create<TMenuItem>(nullptr);
    p_controlVehicleInFrontMenu->SetName(kMenuName);
    p_controlVehicleInFrontMenu->SetCaption(kStartCaption);
    p_controlVehicleInFrontMenu->SetOnClick(TNotifyEvent::Bind<&TAPlugin::controlVehicleInFrontMenuClick>(this));
    p_winRoadApplication->GetMenuHost()->GetParentMenu()->Insert(0, p_controlVehicleInFrontMenu);
}

void TAPlugin::BeforeDestruction() {
    p_winRoadApplication->UnregisterEventHandler(kEnableMenusEvent, AbleMenusMethod());
    p_winRoadApplication->GetMenuHost()->GetParentMenu()->Remove(p_controlVehicleInFrontMenu);
    Free(p_controlVehicleInFrontMenu);
    p_controlVehicleInFrontMenu = nullptr;
    StopControlWithCAN();  // needs the application services: released only below
    p_winRoadApplication.reset();
    TF8PluginClass::BeforeDestruction();
}

void TAPlugin::AbleMenus(bool enabled) {
    AtTheEdge("AbleMenus", [&] {
        if (p_controlVehicleInFrontMenu != nullptr) p_controlVehicleInFrontMenu->SetEnabled(enabled);
    });
}

// Control ----------------------------------------------------------------

void TAPlugin::controlVehicleInFrontMenuClick(TObject* /*Sender*/) {
    AtTheEdge("the menu click", [&] { ToggleControl(); });
}

void TAPlugin::ToggleControl() {
    p_doControl = !p_doControl;
    if (p_doControl) {
        OpenshareMem();
        EstablishMaping();
        p_controlVehicleInFrontMenu->SetCaption(kStopCaption);
        p_logServer = p_winRoadApplication->GetLogServer();
        p_logServer->Subscribe(OnLogMethod(), 1, 1000.0, 1);
        p_onLogMethods.assign(1, OnLogMethod().method());
        p_logServer->AddLogHandlers(p_onLogMethods);
    } else {
        StopControlWithCAN();
        p_controlVehicleInFrontMenu->SetCaption(kStartCaption);
    }
}

void TAPlugin::OnLog(double /*time*/, IF8Object* object, TLogInstanceIdInformation info) {
    AtTheEdge("OnLog", [&] {
        NoteCutRecord();
        TakeReportedCar(object, info);
    });
}

void TAPlugin::TakeReportedCar(IF8Object* object, TLogInstanceIdInformation info) {
    if (info.Kind != 0) return;
    RefPtr<IF8CarInstance> car;
    if (!Supports(object, IID_IF8CarInstance, car)) return;
    if (p_currentCarInFront) {
        // The held car's id first, then the reported one's.
        const auto heldId = p_currentCarInFront->GetId();
        const auto reportedId = car->GetId();
        if (heldId == reportedId) return;
        ReleaseCurrentCar();
    }
    p_currentCarInFront = car;
    p_currentCarInFront->SetDrivingInputsHandler(DrivingInputsMethod());
    p_currentCarInFront->AddDestroyHandler(OnDestroyMethod());
}

void TAPlugin::ReleaseCurrentCar() {
    // Once the empty handler is set, the host makes no further driving-input
    // call on this car (plugincore.h).
    p_currentCarInFront->SetDrivingInputsHandler(TF8DrivingInputsHandler());
    p_currentCarInFront->RemoveDestroyHandler(OnDestroyMethod());
    p_currentCarInFront.reset();
}

void TAPlugin::onDestroy(IF8DBObject* /*object*/) noexcept {
    // The car is going away: forget it without calling it again.
    p_currentCarInFront.reset();
}

void TAPlugin::StopControlWithCAN() {
    if (p_currentCarInFront) ReleaseCurrentCar();
    if (!p_onLogMethods.empty()) p_logServer->RemoveLogHandlers(p_onLogMethods);
    p_onLogMethods.clear();
    p_logServer = p_winRoadApplication->GetLogServer();
    p_logServer->Unsubscribe(OnLogMethod());
    // Only now, with no driving-input handler left on any car, may the view go.
    NoteCutRecord();
    DestoryMaping();
    CloseshareMem();
}

// The physics thread's path: one pointer test, three 4-byte loads.
void TAPlugin::OnCalculateDrivingInputs(double /*time*/, float& throttle, float& brake, float& steering,
                                        float& /*fourth*/) noexcept {
    ReadMsgToMem(steering, throttle, brake);
}

void TAPlugin::ReadMsgToMem(float& steeringAngle, float& gasPedal, float& brakePedal) noexcept {
    const TShareMsg* view = pUserInfoShareMem.load(std::memory_order_acquire);
    if (view == nullptr) return;
    // Bit for bit into the car's inputs: a signalling NaN stays signalling.
    ReadDrivingInputs(view, steeringAngle, gasPedal, brakePedal);
}

// The shared record --------------------------------------------------------

void TAPlugin::OpenshareMem() {
    shareMemName = kMappingName;
    fileHandle = OpenSharedRecordForReading().handle;
    if (fileHandle != 0) p_controlVehicleInFrontMenu->SetCaption(kOpenedCaption);
}

void TAPlugin::EstablishMaping() {
    p_cutNoted = false;
    pUserInfoShareMem.store(MapSharedRecordForReading(fileHandle), std::memory_order_release);
}

// Another program may cut the record short under the view (POSIX only): the
// physics thread's copy does not fault, it reads zeros from then on. The
// plug-in may not log, but the SDK's trace reaches the host: said once, on
// the main thread, at the next report of the log server or at the stop.
void TAPlugin::NoteCutRecord() noexcept {
    if (p_cutNoted || !SharedRecordCut(pUserInfoShareMem.load(std::memory_order_acquire))) return;
    p_cutNoted = true;
    SdkTrace("Sarnobel: the shared record was cut short by another program; the car gets zeros until control "
             "is switched off, Velmar is started again and control is switched on");
}

void TAPlugin::DestoryMaping() {
    if (const TShareMsg* view = pUserInfoShareMem.exchange(nullptr, std::memory_order_acq_rel)) UnmapSharedRecord(view);
}

void TAPlugin::CloseshareMem() {
    if (fileHandle != 0) CloseSharedRecord(fileHandle);
    fileHandle = 0;
}

// Entry points -------------------------------------------------------------

extern "C" F8_PACKAGE_ENTRY void RegisterUserPlugin(std::u16string& name, std::u16string& version,
                                                    std::u16string& author) {
    AtTheEdge("RegisterUserPlugin", [&] {
        name.clear();
        version.clear();
        author.clear();
        name = u"Marvoth";
        version = u"10.2.0";
        author = u"Lena Brandt";
    });
}

extern "C" F8_PACKAGE_ENTRY void LoadPlugin() {
    AtTheEdge("LoadPlugin", [] {
        if (APlugin == nullptr) APlugin = Create<TAPlugin>();
    });
}

extern "C" F8_PACKAGE_ENTRY void UnLoadPlugin() {
    AtTheEdge("UnLoadPlugin", [] {
        if (APlugin == nullptr) return;
        Free(APlugin);  // APlugin still names the instance while BeforeDestruction runs
        APlugin = nullptr;
    });
}
