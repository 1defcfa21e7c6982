// 200 runs of the application object, each connecting under a full-rate
// stream of frames and ending the dialog another way (Close, Enter, Escape,
// the close box), at another moment (at once, after some texts, with a
// delivery of texts asked for and not yet served), now and then with test
// senders running.
// No hang, no race (TSan), no leak (ASan), and no mapping of the record or
// descriptor left behind in this process.
#include <gtest/gtest.h>
#include <dirent.h>

#include <fstream>
#include <memory>
#include <thread>

#include "acquisition/bridge_state.h"
#include "app/velmar_app.h"
#include "app/velmar_dlg.h"
#include "support/can/memory_bus.h"
#include "fake_window.h"

namespace {

using namespace std::chrono_literals;

int MappingsOfTheRecord() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line)) n += line.find("ucwinroadwithcan") != std::string::npos;
    return n;
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

enum class Way { CloseButton, Enter, Escape, CloseBox };
enum class Moment { AtOnce, AfterTexts, WithADeliveryPending };

// Runs the dialog as a front-end would: a UI loop serving text deliveries
// until the chosen way ends it at the chosen moment.
class ScriptedPlatform final : public AppPlatform {
public:
    Way way = Way::CloseButton;
    Moment moment = Moment::AtOnce;
    bool withSenders = false;
    int textsSeen = 0;

    int DoModal(CDialog& dialog) override {
        auto& dlg = static_cast<CVelmarDlg&>(dialog);
        FakeWindow window;
        dlg.Attach(window);
        dlg.OnInitDialog();
        dlg.Dispatch(CommandMessage(IDC_CONNECT_CAN));
        if (withSenders) dlg.Dispatch(CommandMessage(IDC_SEND_TEST_FRAMES));
        int delivered = 0;
        for (int turn = 0; turn < 2000 && !dlg.HasEnded(); ++turn) {
            const bool posted = window.TakePosted(1ms);
            const bool endNow = moment == Moment::AtOnce ||
                                (moment == Moment::AfterTexts && delivered >= 20) ||
                                (moment == Moment::WithADeliveryPending && posted && delivered >= 3);
            if (endNow) {
                End(dlg);
                break;
            }
            if (posted) {
                dlg.DeliverTexts();
                ++delivered;
            }
        }
        textsSeen = static_cast<int>(window.texts.size());
        dlg.WindowDestroying();
        return window.endResults.empty() ? -1 : window.endResults.back();
    }

private:
    void End(CVelmarDlg& dlg) {
        switch (way) {
        case Way::CloseButton: dlg.Dispatch(CommandMessage(IDC_CLOSE)); break;
        case Way::Enter: dlg.Dispatch(CommandMessage(win::kIdOk)); break;
        case Way::Escape: dlg.Dispatch(CommandMessage(win::kIdCancel)); break;
        case Way::CloseBox: dlg.Dispatch(SysCommandMessage(win::kScClose)); break;
        }
    }
};

TEST(VelmarStressTest, TwoHundredConnectsUnderAFullRateStreamEndEveryWayCleanly) {
    const int descriptorsBefore = OpenDescriptors();
    for (int run = 0; run < 200; ++run) {
        // Each run is a fresh program: its own bus (the channel is never
        // closed, as in the program) and the initial channel handle.
        MemoryCanBus bus;
        SelectCanBackend(&bus);
        Bridge().channelHandle.store(-1);
        std::jthread stream([&bus](std::stop_token stop) {
            CanFrameEntry f;
            f.dlc = 8;
            std::uint8_t n = 0;
            while (!stop.stop_requested()) {
                if (bus.QueuedCount() < 256) {
                    for (std::int32_t id : {0x279, 0x28C, 0x264, 0x601}) {
                        f.id = id;
                        f.data[0] = f.data[1] = f.data[3] = ++n;
                        bus.QueueFrame(f);
                    }
                } else {
                    std::this_thread::sleep_for(100us);
                }
            }
        });

        ScriptedPlatform platform;
        platform.way = static_cast<Way>(run % 4);
        platform.moment = static_cast<Moment>((run / 4) % 3);
        platform.withSenders = run % 10 == 9;
        CVelmarApp app;
        EXPECT_FALSE(app.InitInstance(platform));
        stream.request_stop();
        stream.join();
        SelectCanBackend(nullptr);

        const int expected = platform.way == Way::Enter ? win::kIdOk : win::kIdCancel;
        ASSERT_EQ(app.m_dialogResult, expected) << "run " << run;
        ASSERT_EQ(Bridge().view.load(), nullptr) << "run " << run;
        ASSERT_EQ(MappingsOfTheRecord(), 0) << "run " << run;
        if (platform.moment == Moment::AfterTexts) {
            EXPECT_GE(platform.textsSeen, 2) << "run " << run;
        }
    }
    Bridge().channelHandle.store(-1);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

}  // namespace
