// Velmar's window with a vehicle profile, on the offscreen platform and the
// in-memory bus: Connect CAN with VELMAR_VEHICLE_PROFILE, frames of the
// profile's messages in, the shared record and the record file follow the
// profile (its full scales, its columns), the labels name its signals; and
// "Vehicle profile…" saves a good profile as [Vehicle] Profile, refuses one
// that cannot be used with FILE:LINE and says that the variable wins.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "acquisition/bridge_state.h"
#include "app/resource.h"
#include "app/velmar_dlg.h"
#include "decoder/decode_frame.h"
#include "gui/qt/qt_can_settings.h"
#include "gui/qt/qt_dialog_window.h"
#include "gui/qt/vehicle_profile_chooser.h"
#include "settings/vehicle_choice.h"
#include "support/can/memory_bus.h"
#include "support/test_dir.h"
#include "offscreen_qt.h"
#include "support/vehicle/held_profile_read.h"
#include "support/vehicle/test_van.h"

namespace {

// The variable exists only to make the call run during static initialisation, before the tests
// start. GoogleTest owns the environment and deletes it. Its SetUp fills ConfigHome(), so the
// folder can be read from a fixture's SetUp on, not from another static initialiser.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new OffscreenQtEnvironment("profile-window"));

// The length comes from the byte list, so a test states it by the bytes it writes. The copy is not
// bounded here: the list has to fit the frame's data, and the tests pass eight bytes.
CanFrame Frame(std::uint32_t id, std::vector<std::uint8_t> bytes, std::uint32_t flags = canMSG_STD) {
    CanFrame f;
    f.id = id;
    f.flags = flags;
    f.dlc = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(f.data, bytes.data(), bytes.size());
    return f;
}

// Works for labels and edit fields alike. An id without a control, or a control of another kind,
// gives an empty string, so a check for empty text alone does not prove that the control exists.
QString TextOf(QtDialogWindow* w, int id) {
    if (auto* l = qobject_cast<QLabel*>(w->Control(id))) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w->Control(id))) return e->text();
    return {};
}

// Counts the paints and moves of a window.
class PaintsAndMoves final : public QObject {
public:
    // The filter sits on the window itself, so paints of its child controls are not counted. Qt
    // drops the filter when this object is destroyed, which lets it be a local of a step.
    explicit PaintsAndMoves(QWidget* w) { w->installEventFilter(this); }
    int paints = 0, moves = 0;

protected:
    // Returning false passes the event on, so the window still paints and moves while it is being
    // counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        if (event->type() == QEvent::Move) ++moves;
        return false;
    }
};

// The bus and the settings are members that process-wide pointers refer to between SetUp and
// TearDown. Each test keeps its dialog as a local, so the dialog is gone before TearDown takes
// these pointers back.
class ProfileWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // All tests of the program share one configuration folder. Without this, a profile saved
        // by one test would be the starting choice of the next.
        std::filesystem::remove_all(OffscreenQtEnvironment::ConfigHome() + "/Velmar");
        van = test_van::Write(OffscreenQtEnvironment::ConfigHome());
        // The variable wins over the saved profile, so one left in the environment from outside
        // would decide the result. Tests that want it set it themselves.
        unsetenv(kVehicleProfileVariable);
        // The signals are process-wide as well; values left by an earlier test could satisfy a
        // wait before any frame has arrived.
        for (const auto& field : kSignalFields) (Signals().*field.member).store(0.0f);
        Bridge().channelHandle.store(-1);
        SelectCanBackend(&bus);
        SelectCanSettings(&settings);
        QtDialogWindow::SetVehicleProfileChooser(&settings);
    }
    void TearDown() override {
        // exchange empties the globals in the same step that hands their values over, so nothing
        // can pick up a released record from them. After a window that closed normally the view is
        // already null here.
        ReleaseSharedRecord(Bridge().mappingHandle.exchange(0), Bridge().view.exchange(nullptr));
        QtDialogWindow::SetVehicleProfileChooser(nullptr);
        SelectCanSettings(nullptr);
        SelectCanBackend(nullptr);
        Bridge().channelHandle.store(-1);
        unsetenv(kVehicleProfileVariable);
    }
    // The step has to be armed first, because RunModal returns only when the dialog has ended. The
    // step then runs inside the modal loop on this same thread, so it may capture the test's
    // locals by reference, and it has to end the dialog itself.
    int Run(CVelmarDlg& dlg, std::function<void(QtDialogWindow*)> step) {
        WhenModal<QtDialogWindow>(std::move(step));
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // The timer is a local of Run and dies when Run returns, so it cannot fire later with a
        // reference to a dialog that is gone.
        QObject::connect(&watchdog, &QTimer::timeout, [&dlg] {
            ADD_FAILURE() << "the dialog did not end";
            dlg.Dispatch(CommandMessage(win::kIdCancel));
        });
        watchdog.start(20000);
        return QtDialogWindow::RunModal(dlg, nullptr);
    }

    std::string van;
    MemoryCanBus bus;
    QtCanSettings settings;
};

// The step only collects values, and the checks follow once the window has closed. A failing check
// therefore neither leaves the dialog open nor the program in the temporary working folder.
TEST_F(ProfileWindowTest, FramesOfTheProfileDriveTheRecordTheFieldsAndTheRecordFile) {
    setenv(kVehicleProfileVariable, van.c_str(), 1);
    const std::string work = TestDir("profile-window-cwd");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(work);  // record.txt goes into the working folder
    CVelmarDlg dlg;
    float steering = 0, gas = 0, brake = 0;
    QString label0, label4, label8, field0, field4, status, menuEntry;
    QStringList overflowing;  // label lines wider or lower than their control in the window's font
    Run(dlg, [&](QtDialogWindow* w) {
        for (const auto& [id, text] : w->MenuEntries())
            if (id == IDM_VEHICLEPROFILE) menuEntry = text;
        // The click only starts the profile load, and the connection follows when it ends. The
        // frames below may be queued before that: the in-memory bus keeps them until the channel
        // is read.
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        // -270 deg, 80 %, 45 bar; Temp 21.5 degC.
        bus.QueueFrame(Frame(0x123, {0x74, 0xF5, 10, 0, 0, 0, 0, 0}));
        // Raw 160 comes out as 80 %, half a percent a count, and the 1 after it as the brake
        // switch in the record file.
        bus.QueueFrame(Frame(0x200, {160, 1, 0, 0, 0, 0, 0, 0}));
        // Low byte first: 0x1194 is 4500, shown as 45 bar, and 0x00D7 is 215, shown as 21.5. This
        // frame is queued last, so once its temperature is in the field the frames before it have
        // been taken too.
        bus.QueueFrame(Frame(0x300, {0x94, 0x11, 0xD7, 0x00, 0, 0, 0, 0}));
        (void)QTest::qWaitFor([&] { return TextOf(w, IDC_SIGNAL268A) == QStringLiteral("21.5"); }, 10000);
        // Without a connection there is no record to read. The three values then stay 0 and fail
        // their checks below, instead of the test crashing here.
        const TShareMsg* record = Bridge().view.load();
        if (record != nullptr) {
            steering = share_msg::LoadField(record->SteeringAngle);
            gas = share_msg::LoadField(record->GasPedal);
            brake = share_msg::LoadField(record->BreakPedal);
        }
        // Recording starts only after the values have arrived, so the first line after the header
        // already holds them.
        QTest::mouseClick(w->Control(IDC_START_RECORD), Qt::LeftButton);
        (void)QTest::qWaitFor([&] {
            // The file is opened afresh at each poll and counted from its start; a file not there
            // yet counts as no lines. Three line ends mean the header and two lines of values.
            std::ifstream in("record.txt");
            return std::count(std::istreambuf_iterator<char>(in), {}, '\n') >= 3;
        }, 10000);
        QTest::mouseClick(w->Control(IDC_STOP_RECORD), Qt::LeftButton);
        label0 = TextOf(w, IDC_LABEL_FIRST);
        label4 = TextOf(w, IDC_LABEL_FIRST + 4);
        label8 = TextOf(w, IDC_LABEL_FIRST + 8);
        for (int slot = 0; slot < IDC_LABEL_COUNT; ++slot) {
            auto* l = qobject_cast<QLabel*>(w->Control(IDC_LABEL_FIRST + slot));
            if (l == nullptr) continue;
            // Each label is measured in its own font: every line against the width, and the number
            // of lines times the line height against the height. An empty label still counts as
            // one line.
            const QFontMetrics fm(l->font());
            const QStringList lines = l->text().split(QLatin1Char('\n'));
            for (const QString& line : lines)
                if (fm.horizontalAdvance(line) > l->width()) overflowing << line;
            if (lines.size() * fm.height() > l->height()) overflowing << l->text();
        }
        field0 = TextOf(w, IDC_STEERING);
        field4 = TextOf(w, IDC_SIGNAL268A);
        (void)QTest::qWaitFor([&] { return TextOf(w, IDC_STATUS_DETAIL).contains(QStringLiteral("profile")); }, 3000);
        // The result of the wait is dropped on purpose: if the profile is never named, the check
        // on this text fails and prints what was there.
        status = TextOf(w, IDC_STATUS_DETAIL);
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    // The path is relative, so the file is read before the working folder is put back, and the
    // folder is removed only when it is no longer the current one.
    const std::string file = ReadFile("record.txt");
    std::filesystem::current_path(before);
    std::filesystem::remove_all(work);

    EXPECT_EQ(menuEntry, QStringLiteral("Vehicle profile\u2026"));
    EXPECT_FLOAT_EQ(steering, 0.5f) << "-270 deg over -540";
    // The shared record holds fractions of the profile's full scale: 80 % of 100 gives 0.8, and
    // the 45 bar below give 0.75 of 60.
    EXPECT_FLOAT_EQ(gas, 0.8f);
    EXPECT_FLOAT_EQ(brake, 0.75f);
    EXPECT_EQ(label0, QStringLiteral("steering [deg]\nSteerAngle")) << "the role, the unit, the name";
    EXPECT_EQ(label4, QStringLiteral("Temp\n[deg C]"));
    EXPECT_TRUE(overflowing.isEmpty()) << overflowing.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(label8, QString()) << "no signal for the fifth record column";
    EXPECT_EQ(field0, QStringLiteral("-270"));
    EXPECT_EQ(field4, QStringLiteral("21.5"));
    EXPECT_TRUE(status.contains(QStringLiteral("profile van.profile"))) << status.toStdString();

    // The header names the columns, then lines of the built-in format with
    // the profile's values in slot order.
    std::istringstream lines(file);
    std::string header, line;
    std::getline(lines, header);
    // Twelve columns follow the time, with a dash for each slot without a signal. The unit shown
    // as "deg C" on the label is one word here, so the columns still split at spaces. getline
    // leaves the carriage return on the line.
    EXPECT_EQ(header,
              "# profile van.profile: time SteeringSensor.SteerAngle[deg] SteeringSensor.SteerRate[deg/s] "
              "Pedals.AccelPos[%] Brakes.Pressure[bar] Brakes.Temp[deg_C] Pedals.BrakeSwitch Body.Odo[km] - - - - -\r");
    ASSERT_TRUE(std::getline(lines, line)) << file;
    const std::size_t space = line.find(' ');
    // The time differs from run to run, so the comparison starts at the first space. The values
    // are physical ones, not the fractions of the shared record. The odometer is 0 because no
    // frame of its message was sent.
    EXPECT_EQ(line.substr(space), " -270 10 80 45 21.5 1 0 0 0 0 0 0\r") << line;
}

// One chooser is used for both tries, first the bad file and then the good one, to show that a
// refusal leaves it open and usable. The variable names a third path, which must be reported but
// must not keep the good profile from being saved.
TEST_F(ProfileWindowTest, TheChooserSavesAGoodProfileRefusesABadOneAndSaysTheVariableWins) {
    // The bad profile is the good text with one line added at its end, so the refusal has to point
    // at that last line, the eleventh.
    const std::string bad = test_van::Write(OffscreenQtEnvironment::ConfigHome(), std::string(test_van::kProfile) + "brake = Brakes.Pres\n", "bad.profile");
    setenv(kVehicleProfileVariable, "/elsewhere/van.profile", 1);
    QString refused, wins;
    bool openAfterBad = false;
    {
        VehicleProfileChooser chooser(settings, nullptr);
        ASSERT_NE(chooser.EnvironmentLine(), nullptr);
        wins = chooser.EnvironmentLine()->text();
        chooser.PathEdit()->setText(QString::fromStdString(bad));
        chooser.show();
        chooser.accept();  // the check ends on the event loop
        (void)QTest::qWaitFor([&] { return chooser.ErrorLine()->text().startsWith(QStringLiteral("Not saved")); }, 10000);
        refused = chooser.ErrorLine()->text();
        openAfterBad = chooser.isVisible();
        EXPECT_TRUE(chooser.SaveButton()->isEnabled()) << "another can be tried";
        chooser.PathEdit()->setText(QString::fromStdString(van));
        chooser.accept();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !chooser.isVisible(); }, 10000));
    }
    EXPECT_TRUE(wins.contains(QStringLiteral("VELMAR_VEHICLE_PROFILE=/elsewhere/van.profile"))) << wins.toStdString();
    EXPECT_TRUE(openAfterBad);
    EXPECT_TRUE(refused.contains(QString::fromStdString(bad + ":11:"))) << refused.toStdString();
    EXPECT_EQ(settings.Read().vehicleProfile, van);
    const std::string conf = ReadFile(OffscreenQtEnvironment::ConfigHome() + "/Velmar/Velmar.conf");
    EXPECT_NE(conf.find("[Vehicle]"), std::string::npos) << conf;

    // Empty: back to the built-in table.
    VehicleProfileChooser again(settings, nullptr);
    // The field starts from the saved profile, not from the variable, which is still set to
    // another path.
    EXPECT_EQ(again.PathEdit()->text().toStdString(), van);
    again.PathEdit()->clear();
    again.accept();
    // Read straight after accept, without running the event loop: an empty path has no file to
    // check and is expected to be saved at once.
    EXPECT_EQ(settings.Read().vehicleProfile, "");
}

TEST_F(ProfileWindowTest, TheWindowGoesOnWhileTheProfileLoadsAndConnectsWhenItEnds) {
    setenv(kVehicleProfileVariable, van.c_str(), 1);
    // Holding the read makes the loading state last until Release, so the step can look at it
    // without racing a load that would otherwise be over quickly.
    HeldProfileRead held;
    CVelmarDlg dlg;
    bool heldAfterClick = false, timerWhileHeld = false, paintedWhileHeld = false, movedWhileHeld = false;
    bool connectOffWhileHeld = false, connectOnAfter = false;
    QString loading, connected;
    Run(dlg, [&](QtDialogWindow* w) {
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        // No event loop has run since the click, so a load still held here shows that the click
        // handler returned without waiting for it.
        heldAfterClick = held.Holding();
        // The event loop runs while the load is held: a timer fires, the
        // window paints and moves.
        PaintsAndMoves seen(w);
        QTimer::singleShot(10, [&] { timerWhileHeld = held.Holding(); });
        // update only asks for a paint, which comes when the event loop runs, and the move goes to
        // a different position so that there is a move event to count.
        w->update();
        w->move(w->pos() + QPoint(20, 10));
        (void)QTest::qWaitFor([&] { return timerWhileHeld && seen.paints > 0 && seen.moves > 0; }, 5000);
        // Holding is asked again after the wait, so that paints and moves count only if the load
        // had not ended in the meantime.
        paintedWhileHeld = seen.paints > 0 && held.Holding();
        movedWhileHeld = seen.moves > 0 && held.Holding();
        loading = TextOf(w, IDC_STATUS);
        connectOffWhileHeld = !w->Control(IDC_CONNECT_CAN)->isEnabled();
        held.Release();
        (void)QTest::qWaitFor([&] { return TextOf(w, IDC_STATUS).startsWith(QStringLiteral("Connected")); }, 10000);
        connected = TextOf(w, IDC_STATUS);
        connectOnAfter = w->Control(IDC_CONNECT_CAN)->isEnabled();
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    EXPECT_TRUE(heldAfterClick) << "the click came back only once the load had ended";
    EXPECT_TRUE(timerWhileHeld);
    EXPECT_TRUE(paintedWhileHeld);
    EXPECT_TRUE(movedWhileHeld);
    EXPECT_EQ(loading, QStringLiteral("Loading vehicle profile van.profile\u2026"));
    EXPECT_TRUE(connectOffWhileHeld) << "Connect CAN waits for the load";
    EXPECT_EQ(connected, QStringLiteral("Connected: channel 0"));
    EXPECT_TRUE(connectOnAfter);
    // The click that started the load and the end of the load must together open the channel once,
    // not once each.
    EXPECT_EQ(bus.OpenCalls(), 1);
}

// Pressed from the keyboard, Connect CAN has the focus back once the load
// ends: a keyboard user walks the tab order on from the button pressed.
TEST_F(ProfileWindowTest, TheFocusComesBackToConnectCanWhenTheLoadEnds) {
    setenv(kVehicleProfileVariable, van.c_str(), 1);
    HeldProfileRead held;
    CVelmarDlg dlg;
    // These pointers are compared after the window has closed, and never dereferenced there.
    QWidget* focusedWhileHeld = nullptr;
    QWidget* focusedAfter = nullptr;
    QWidget* connect = nullptr;
    Run(dlg, [&](QtDialogWindow* w) {
        connect = w->Control(IDC_CONNECT_CAN);
        connect->setFocus(Qt::TabFocusReason);
        // Space presses the button through the keyboard path, with the focus on it, as a user
        // going by the tab order would.
        QTest::keyClick(connect, Qt::Key_Space);
        (void)QTest::qWaitFor([&] { return held.Holding(); }, 5000);
        focusedWhileHeld = w->focusWidget();
        held.Release();
        (void)QTest::qWaitFor([&] { return TextOf(w, IDC_STATUS).startsWith(QStringLiteral("Connected")); }, 10000);
        focusedAfter = w->focusWidget();
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    EXPECT_NE(focusedWhileHeld, connect) << "a greyed button holds no focus";
    EXPECT_EQ(focusedAfter, connect);
}

// The scopes set the order under test: the window closes, the dialog is destroyed, and only then
// is the load let go. Its result must find nothing left to connect.
TEST_F(ProfileWindowTest, CloseWhileTheProfileLoadsEndsTheWindowAtOnceAndNothingConnects) {
    setenv(kVehicleProfileVariable, van.c_str(), 1);
    bool heldAtEnd = false;
    {
        HeldProfileRead held;
        {
            CVelmarDlg dlg;
            Run(dlg, [&](QtDialogWindow* w) {
                QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
                QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
            });
            // Run has returned while the read is still held, which shows that closing did not wait
            // for the load.
            heldAtEnd = held.Holding();
        }
        // The window and its dialog are gone; the load ends after them.
        held.Release();
        EXPECT_TRUE(held.WaitEnded());
    }
    // Whatever the ended load posted to this thread is delivered now. Without this, a late
    // connection would go unseen by the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(heldAtEnd) << "Close waited for the load";
    EXPECT_EQ(bus.OpenCalls(), 0);
    EXPECT_EQ(Bridge().view.load(), nullptr);
}

TEST_F(ProfileWindowTest, TheChooserChecksTheProfileOnAWorkerAndCancelLetsTheCheckGo) {
    QPushButton* save = nullptr;
    {
        HeldProfileRead held;
        VehicleProfileChooser chooser(settings, nullptr);
        save = chooser.SaveButton();
        chooser.PathEdit()->setText(QString::fromStdString(van));
        chooser.show();
        QTest::mouseClick(save, Qt::LeftButton);
        // As with Connect CAN, nothing has run the event loop since the click, so this shows that
        // the check is not done inside the click.
        EXPECT_TRUE(held.Holding()) << "Save came back only once the check had ended";
        EXPECT_TRUE(chooser.isVisible());
        EXPECT_FALSE(save->isEnabled());
        EXPECT_EQ(chooser.ErrorLine()->text(), QStringLiteral("Checking van.profile\u2026"));
        held.Release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !chooser.isVisible(); }, 10000));
    }
    EXPECT_EQ(settings.Read().vehicleProfile, van);

    // Cancel while the check is held: nothing saved, then or when it ends.
    settings.SaveVehicleProfile("");
    {
        HeldProfileRead held;
        {
            VehicleProfileChooser chooser(settings, nullptr);
            chooser.PathEdit()->setText(QString::fromStdString(van));
            chooser.show();
            chooser.accept();
            EXPECT_TRUE(held.Holding());
            // The chooser is cancelled and then destroyed with its check still held, so the check
            // ends after the window it was started for.
            chooser.reject();
            EXPECT_FALSE(chooser.isVisible());
        }
        held.Release();
        EXPECT_TRUE(held.WaitEnded());
    }
    QCoreApplication::processEvents();
    // The empty choice saved beforehand tells the two outcomes apart: a cancelled check that still
    // saved would leave the van's path here.
    EXPECT_EQ(settings.Read().vehicleProfile, "");
}

}  // namespace
