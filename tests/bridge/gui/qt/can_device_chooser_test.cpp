// "CAN device…" on the offscreen platform, with the program's own CAN
// backend on Qt's virtual bus and the settings file under a test directory
// (XDG_CONFIG_HOME): a device picked and saved is written to Velmar.conf
// and used by the next Connect CAN; VELMAR_CAN_DEVICE wins over it; a value
// in the file that cannot be used is said on the status line, and so is a
// Velmar.conf that is no settings file (a directory, a FIFO, ...), without
// waiting on it; after a failed Connect CAN the status line names the device
// that was tried. Each test case needs a process of its own (ctest runs them
// so): Qt's virtual bus lets a process serve one port only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCanBus>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "acquisition/bridge_state.h"
#include "app/resource.h"
#include "app/velmar_dlg.h"
#include "can/program_can_backend.h"
#include "settings/stored_can_device.h"
#include "can/socketcan/socketcan_devices.h"
#include "gui/qt/can_device_chooser.h"
#include "gui/qt/qt_can_settings.h"
#include "gui/qt/qt_dialog_window.h"
#include "support/free_port.h"
#include "support/test_dir.h"
#include "offscreen_qt.h"

// QString in gtest's messages as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Tests plant files here by hand and read back what the settings class wrote, so this must stay
// the path that the program itself derives from XDG_CONFIG_HOME.
std::string ConfPath() { return OffscreenQtEnvironment::ConfigHome() + "/Velmar/Velmar.conf"; }

// Registered during static initialisation, so that it is in place before the tests run. GoogleTest
// takes ownership of the environment; the pointer exists only to give the call an initialiser to
// run in.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new OffscreenQtEnvironment("chooser-config"));

std::string VirtualDevice(int port) { return "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0"; }
// Stands in for the real device list, so that what the chooser offers does not depend on the
// adapters of the machine running the tests.
std::vector<std::string> NoDevices() { return {}; }
// The cast is unchecked: the control behind IDC_STATUS has to be a QLabel.
QString StatusOf(QtDialogWindow* w) { return static_cast<QLabel*>(w->Control(IDC_STATUS))->text(); }

// stat() follows symbolic links, so a link to a FIFO counts as one. A missing path, or a link that
// leads back to itself, makes stat() fail and gives false.
bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Whoever opens the FIFO at `path` for reading would wait there for a
// writer, for good: this opens the write end whenever a reader has it
// open, and closes it at once, so that the reader gets end-of-file and the
// test ends. Rescued() counts how often that was needed (0: nobody waited).
class FifoRescuer {
public:
    // The thread keeps its own copy of the path. IsFifo is asked before each open, so a directory
    // or a plain file at the path is not opened for writing. O_NONBLOCK matters: without it the
    // rescuer itself would wait for a reader.
    explicit FifoRescuer(std::string path)
        : thread_([this, path = std::move(path)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  // ENXIO while no reader has it open.
                  if (const int fd = IsFifo(path) ? ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
                      fd >= 0) {
                      // Counted before the close. A reader blocked until end-of-file can go on
                      // only after the close, so by then the count already shows that it had to be
                      // rescued.
                      ++rescued_;
                      ::close(fd);
                  }
                  // Bounds two waits at once: a stuck reader is found within about 20 ms, and the
                  // destructor, which joins the thread, is held up no longer than that.
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    int Rescued() const { return rescued_.load(); }

private:
    // Must be declared before thread_. It is then initialised before the thread starts, and
    // destroyed after the thread's destructor has requested the stop and joined, so the loop
    // cannot touch a counter that is gone.
    std::atomic<int> rescued_{0};
    std::jthread thread_;
};

// What a failed Connect CAN shows.
struct FailedConnect {
    // The message box's text, the status line, the tooltip of the status details, and the error
    // line of a chooser built after the failure.
    QString box, status, details, chooserError;
    int result = 0;  // of the dialog, ended with Close
    // Starts as true so that a check for "not running" cannot pass on a value that was never
    // filled in.
    bool readerRunning = true;
};

// Gives each test an empty configuration, no environment variable and the program's real backend.
// The selections made here are process-wide and two of them point at this object's settings
// member, so TearDown has to withdraw them before the fixture is destroyed.
class ChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(OffscreenQtEnvironment::ConfigHome() + "/Velmar");
        unsetenv("VELMAR_CAN_DEVICE");
        // Bridge() outlives a single fixture, so the handle is put back to -1 rather than left at
        // whatever came before.
        Bridge().channelHandle.store(-1);
        SelectCanBackend(&ProgramCanBackend());
        SelectCanSettings(&settings);
        QtDialogWindow::SetCanDeviceChooser(&settings, &NoDevices);
    }
    void TearDown() override {
        // exchange() empties both slots while reading them, so nobody can find the handle or the
        // view in the bridge after their release.
        ReleaseSharedRecord(Bridge().mappingHandle.exchange(0), Bridge().view.exchange(nullptr));
        QtDialogWindow::SetCanDeviceChooser(nullptr, nullptr);
        SelectCanSettings(nullptr);
        SelectCanBackend(nullptr);
        unsetenv("VELMAR_CAN_DEVICE");
    }
    // Runs the main dialog; `step` runs once it is up and must end it.
    int Run(std::function<void(QtDialogWindow*)> step) {
        // Has to be set up before RunModal, which does not return until the dialog has ended.
        WhenModal<QtDialogWindow>(std::move(step));
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the dialog did not end";
            dlg.Dispatch(CommandMessage(win::kIdCancel));
        });
        // 15 s is three times the 5 s that ConnectedStatus may wait, so a connection that never
        // comes is reported by the test's own checks before the watchdog steps in.
        watchdog.start(15000);
        return QtDialogWindow::RunModal(dlg, nullptr);
    }
    // Connect CAN, the status line once it names a device (or after 5 s), Close.
    QString ConnectedStatus(QtDialogWindow* w) {
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        // qWaitFor keeps processing events, without which the status line could not change. Its
        // result is dropped on purpose: the caller compares the text returned below, so a timeout
        // shows up as the text that was really there.
        static_cast<void>(QTest::qWaitFor([w] { return StatusOf(w).startsWith(QStringLiteral("Connected")); }, 5000));
        return StatusOf(w);
    }

    // Connect CAN in a fresh dialog, expected to fail: the box, the status
    // line, the chooser's error line; then Close.
    FailedConnect ConnectThatFails() {
        FailedConnect out;
        // A dialog of its own for each call, so that a table of cases does not carry status or
        // reader state from one row to the next.
        CVelmarDlg fresh{&ProgramCanBackend()};
        WhenModal<QtDialogWindow>([&](QtDialogWindow* w) {
            // Registered before the click at the end of this handler, because the box comes up in
            // answer to that click.
            WhenModal<QMessageBox>([&, w](QMessageBox* box) {
                // The text has to be copied before Return closes the box.
                out.box = box->text();
                QTest::keyClick(box, Qt::Key_Return);
                // The zero timer lets this handler finish first, so that the closed box can return
                // to the code that showed it before the status is read. With w as context, the
                // call is dropped if the window is gone.
                QTimer::singleShot(0, w, [&, w] {
                    out.status = StatusOf(w);
                    out.details = static_cast<QLabel*>(w->Control(IDC_STATUS_DETAIL))->toolTip();
                    // This chooser is never shown. Its constructor already puts the reason for an
                    // unusable stored value on the error line, and the text is copied before the
                    // temporary is destroyed at the end of the statement.
                    out.chooserError = CanDeviceChooser(settings, {}, w).ErrorLine()->text();
                    QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
                });
            });
            QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        });
        // Declared after fresh, which its handler captures by reference, so the timer is destroyed
        // first and cannot fire on a dialog that no longer exists.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&fresh] {
            ADD_FAILURE() << "the dialog did not end";
            fresh.Dispatch(CommandMessage(win::kIdCancel));
        });
        watchdog.start(15000);
        out.result = QtDialogWindow::RunModal(fresh, nullptr);
        // Asked after RunModal has returned, so it tells whether a reader is left over once the
        // dialog has ended.
        out.readerRunning = fresh.IsReaderRunning();
        return out;
    }

    QtCanSettings settings;
    // Members are initialised before SetUp runs, so this call, which hands over StoredCanDevice,
    // comes before the calls without an argument in SetUp and in the tests.
    CVelmarDlg dlg{&ProgramCanBackend(&StoredCanDevice)};  // the first call, as in Velmar's main
};

// Walks the whole path by hand: context menu, chooser, Save, Connect CAN, Close. Each step is
// started from within the event loop of the one before, so the handlers are nested and each is
// registered before the action that needs it.
TEST_F(ChooserTest, APickedDeviceIsSavedAndTheNextConnectUsesIt) {
    // Static so that the device list below can use it without a capture; a lambda with captures
    // would not convert to the plain function pointer that NoDevices is passed as elsewhere. It is
    // assigned separately, so a repeated run gets a new port.
    static int port = 0;
    port = FreeTcpPort();
    ASSERT_NE(port, 0);
    QtDialogWindow::SetCanDeviceChooser(&settings, [] {
        return std::vector<std::string>{"socketcan:can9", VirtualDevice(port)};
    });
    QStringList entries, offered;
    QString status;
    const int result = Run([&](QtDialogWindow* w) {
        // The menu appears only through the event sent at the end of this step, and that call may
        // not return while the menu is open. A timer started beforehand can still look for it.
        auto* timer = new QTimer(w);
        QObject::connect(timer, &QTimer::timeout, [&, timer, w] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            // Stopped before the chooser opens: its event loop would otherwise let the timer tick
            // again and handle the same menu twice.
            timer->stop();
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) entries << a->text();
            WhenModal<CanDeviceChooser>([&, w](CanDeviceChooser* chooser) {
                QComboBox* box = chooser->DeviceBox();
                for (int i = 0; i < box->count(); ++i) offered << box->itemText(i);
                // Chosen by text and not by position: the list begins with an empty entry, so the
                // second device sits at index 2.
                box->setCurrentIndex(box->findText(QString::fromStdString(VirtualDevice(port))));
                chooser->BitRateBox()->setCurrentIndex(chooser->BitRateBox()->findText(QStringLiteral("250 kbit/s")));
                QTest::mouseClick(chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save),
                                  Qt::LeftButton);
                // Deferred so that Save has been carried through and the chooser has closed before
                // Connect CAN reads the stored choice.
                QTimer::singleShot(0, w, [&, w] {
                    status = ConnectedStatus(w);
                    QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
                });
            });
            for (QAction* a : menu->actions())
                if (a->text() == QStringLiteral("CAN device\u2026")) a->trigger();
            menu->close();
        });
        timer->start(10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(200, 120), w->mapToGlobal(QPoint(200, 120)));
        // sendEvent delivers at once, so the timer above must already be running.
        QApplication::sendEvent(w, &event);
    });
    EXPECT_EQ(result, win::kIdCancel);
    // An assertion and not an expectation, since entries[1] is read next.
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[1], QStringLiteral("CAN device\u2026")) << "beside the about entry";
    EXPECT_EQ(offered, (QStringList{QString(), QStringLiteral("socketcan:can9"),
                                    QString::fromStdString(VirtualDevice(port))}));
    // The raw file is searched instead of going through Read(), which also pins the key names and
    // the unit: "250 kbit/s" is stored as 250000.
    const std::string conf = ReadFile(ConfPath());
    EXPECT_NE(conf.find("Device=" + VirtualDevice(port)), std::string::npos) << conf;
    EXPECT_NE(conf.find("BitRate=250000"), std::string::npos) << conf;
    // On the status line a space takes the place of the colon after the plug-in name; the colons
    // inside the interface stay.
    EXPECT_EQ(status.toStdString(), "Connected: virtualcan tcp://127.0.0.1:" + std::to_string(port) + "/can0");
}

TEST_F(ChooserTest, TheVariableWinsOverTheStoredDevice) {
    const int stored = FreeTcpPort(), pinned = FreeTcpPort();
    // The two ports must differ, or the status line could not tell which of the two devices was
    // used.
    ASSERT_TRUE(stored != 0 && pinned != 0 && stored != pinned);
    // Save returns an empty string on success and the reason otherwise, so a failure prints its
    // own explanation.
    ASSERT_EQ(settings.Save({VirtualDevice(stored), 500000}), "");
    setenv("VELMAR_CAN_DEVICE", VirtualDevice(pinned).c_str(), 1);
    QString status, note;
    Run([&](QtDialogWindow* w) {
        CanDeviceChooser chooser(settings, {}, w);
        // The note is found by how its text begins, so a change to that wording leaves note empty
        // and fails the last check.
        for (auto* l : chooser.findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("VELMAR_CAN_DEVICE="))) note = l->text();
        status = ConnectedStatus(w);
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    EXPECT_EQ(status.toStdString(), "Connected: virtualcan tcp://127.0.0.1:" + std::to_string(pinned) + "/can0");
    EXPECT_TRUE(note.contains(QString::number(pinned))) << "the chooser says that the variable is used";
}

// Each row stores one bad value and looks for it, quoted, in the reason. The value with the comma
// has to be quoted whole: cut down to its first number, 250000, it would pass as valid.
TEST_F(ChooserTest, AStoredValueThatCannotBeUsedIsSaidOnTheStatusLine) {
    const struct {
        const char* file;
        const char* said;
    } cases[] = {
        {"[CAN]\nDevice=nocolon\n", "CAN device \"nocolon\" is not <plugin>:<interface>"},
        {"[CAN]\nBitRate=fast\n", "bit rate \"fast\" is not 250000, 500000 or 1000000"},
        {"[CAN]\nBitRate=250000, 500000\n", "bit rate \"250000, 500000\" is not"},
        {"[CAN]\nDataBitRate=3000000\n", "data bit rate \"3000000\" is not 1000000, 2000000, 4000000, 5000000 or 8000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::create_directories(OffscreenQtEnvironment::ConfigHome() + "/Velmar");
        // Written by hand because Save takes the rates as numbers and could not store "fast". The
        // temporary stream is closed at the end of the statement, so the file is complete before
        // the dialog reads it.
        std::ofstream(ConfPath()) << c.file;
        QString status, details, boxText, chooserError;
        CVelmarDlg fresh{&ProgramCanBackend()};
        WhenModal<QtDialogWindow>([&](QtDialogWindow* w) {
            WhenModal<QMessageBox>([&, w](QMessageBox* box) {
                boxText = box->text();
                QTest::keyClick(box, Qt::Key_Return);
                QTimer::singleShot(0, w, [&, w] {
                    status = StatusOf(w);
                    details = static_cast<QLabel*>(w->Control(IDC_STATUS_DETAIL))->toolTip();
                    chooserError = CanDeviceChooser(settings, {}, w).ErrorLine()->text();
                    // Ends the dialog by Escape, where ConnectThatFails uses the Close button.
                    QTest::keyClick(w, Qt::Key_Escape);
                });
            });
            QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        });
        QtDialogWindow::RunModal(fresh, nullptr);
        EXPECT_EQ(boxText, QStringLiteral("Fail to open CAN bus"));
        EXPECT_EQ(status, QStringLiteral("Stored CAN choice cannot be used"));
        // The reason in full: the file and the value.
        EXPECT_TRUE(chooserError.startsWith(QString::fromStdString(ConfPath() + ": "))) << chooserError.toStdString();
        EXPECT_TRUE(chooserError.contains(QString::fromUtf8(c.said))) << chooserError.toStdString();
        // The same reason must appear in both places, so the text taken from the chooser is itself
        // what is looked for in the details.
        EXPECT_TRUE(details.contains(chooserError)) << "the status details show the chooser's reason: "
                                                    << details.toStdString();
        EXPECT_FALSE(fresh.IsReaderRunning());
    }
}

TEST_F(ChooserTest, AConfigFileThatIsNoSettingsFileFailsConnectCanWithoutWaitingOnIt) {
    const std::string dir = OffscreenQtEnvironment::ConfigHome() + "/Velmar";
    // Lies outside the Velmar directory, so neither SetUp nor remove_all(dir) takes it away; it is
    // removed on its own before each row and at the end.
    const std::string pipe = OffscreenQtEnvironment::ConfigHome() + "/pipe";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* said;
        bool rootReadsIt;  // root reads the file all the same
    } cases[] = {
        {"a directory", [&] { std::filesystem::create_directories(ConfPath()); }, "is a directory", false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(ConfPath().c_str(), 0600), 0); }, "is a FIFO", false},
        {"a symbolic link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
             std::filesystem::create_symlink(pipe, ConfPath());
         },
         "is a FIFO", false},
        {"a file of more than 64 KiB",
         [&] {
             // The 65536 filler characters alone fill 64 KiB, and the lines before them take the
             // file over it. The device line is well formed, so only the size can be the reason
             // for refusing the file.
             std::ofstream(ConfPath()) << "[CAN]\nDevice=nosuchplugin:can0\n; " << std::string(64 * 1024, 'x') << "\n";
         },
         "is larger than 64 KiB", false},
        {"a symbolic link to itself", [&] { std::filesystem::create_symlink(ConfPath(), ConfPath()); },
         "cannot be read", false},
        {"a file nobody may read",
         [&] {
             std::ofstream(ConfPath()) << "[CAN]\nDevice=nosuchplugin:can0\n";
             std::filesystem::permissions(ConfPath(), std::filesystem::perms::none);
         },
         "cannot be read", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Permission bits do not keep root from reading, so the row would prove nothing there. It
        // is passed over with continue, as GTEST_SKIP would end the test and drop any rows after
        // it.
        if (c.rootReadsIt && ::geteuid() == 0) {
            std::printf("not tried as root (root reads it): %s\n", c.what);
            continue;
        }
        // remove_all deletes a symbolic link without following it, so the FIFO behind the link
        // needs the separate remove below. Without it, the next mkfifo on that path would fail
        // because the path exists.
        std::filesystem::remove_all(dir);
        std::filesystem::remove(pipe);
        std::filesystem::create_directories(dir);
        c.make();
        // Created after the file is in place and kept alive across the whole connect attempt. For
        // rows without a FIFO it only polls.
        FifoRescuer rescuer(ConfPath());
        const FailedConnect seen = ConnectThatFails();
        EXPECT_EQ(rescuer.Rescued(), 0) << "something waited on the FIFO for a writer";
        EXPECT_EQ(seen.box, QStringLiteral("Fail to open CAN bus"));
        EXPECT_EQ(seen.status, QStringLiteral("Stored CAN choice cannot be used"));
        EXPECT_TRUE(seen.chooserError.startsWith(QString::fromStdString(ConfPath() + ": ")))
            << seen.chooserError.toStdString();
        EXPECT_TRUE(seen.chooserError.contains(QString::fromUtf8(c.said))) << seen.chooserError.toStdString();
        EXPECT_TRUE(seen.details.contains(seen.chooserError)) << seen.details.toStdString();
        EXPECT_EQ(seen.result, win::kIdCancel) << "Close ends the program";
        EXPECT_FALSE(seen.readerRunning);
    }
    std::filesystem::remove(pipe);
}

TEST_F(ChooserTest, SaveNeitherWaitsOnNorReplacesAConfigFileThatIsNoFile) {
    const std::string dir = OffscreenQtEnvironment::ConfigHome() + "/Velmar";
    const std::string pipe = OffscreenQtEnvironment::ConfigHome() + "/pipe";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* said;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(ConfPath().c_str(), 0600), 0); }, "is a FIFO"},
        {"a symbolic link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
             std::filesystem::create_symlink(pipe, ConfPath());
         },
         "is a FIFO"},
        {"a directory", [&] { std::filesystem::create_directories(ConfPath()); }, "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::remove(pipe);
        std::filesystem::create_directories(dir);
        c.make();
        // symlink_status looks at the link itself, so a link replaced by a regular file would show
        // as a changed type.
        const auto before = std::filesystem::symlink_status(ConfPath()).type();
        FifoRescuer rescuer(ConfPath());
        CanDeviceChooser chooser(settings, {}, nullptr);
        // A well-formed device text, so that the refusal can come only from the file and not from
        // the check of the text.
        chooser.DeviceBox()->setEditText(QStringLiteral("socketcan:can1"));
        chooser.accept();
        EXPECT_EQ(rescuer.Rescued(), 0) << "something waited on the FIFO for a writer";
        EXPECT_NE(chooser.result(), QDialog::Accepted);
        const std::string error = chooser.ErrorLine()->text().toStdString();
        // rfind with position 0 tests for a prefix: it gives 0 only if the error begins with this
        // text.
        EXPECT_EQ(error.rfind("Not saved: " + ConfPath() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(std::filesystem::symlink_status(ConfPath()).type(), before) << "left as it was";
        // An unchanged type proves only that the link is still a link, so what it points to is
        // checked separately.
        if (std::filesystem::is_symlink(ConfPath())) {
            EXPECT_TRUE(IsFifo(pipe)) << "the link's FIFO left as it was";
        }
    }
    std::filesystem::remove(pipe);
}

// In the second row both places name a device with the same plug-in, and only can7 against can0
// shows that the variable's device was the one tried.
TEST_F(ChooserTest, TheStatusLineNamesTheDeviceThatWasTried) {
    const struct {
        const char* stored;
        const char* variable;  // nullptr: not set
        const char* tried;
    } cases[] = {
        {"nosuchplugin:can0", nullptr, "tried nosuchplugin:can0"},
        {"nosuchplugin:can0", "nosuchplugin:can7", "tried nosuchplugin:can7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " " + (c.variable ? c.variable : "-"));
        ASSERT_EQ(settings.Save({c.stored, 500000}), "");
        // The variable belongs to the process and would carry over from row to row, so a row
        // without one has to remove it.
        if (c.variable != nullptr)
            setenv("VELMAR_CAN_DEVICE", c.variable, 1);
        else
            unsetenv("VELMAR_CAN_DEVICE");
        const FailedConnect seen = ConnectThatFails();
        EXPECT_EQ(seen.box, QStringLiteral("Fail to open CAN bus"));
        // The details hold one item per line, and the device tried has to be the first of them.
        const QStringList items = seen.details.split(QLatin1Char('\n'));
        ASSERT_FALSE(items.isEmpty());
        EXPECT_EQ(items.front().toStdString(), c.tried) << seen.details.toStdString();
    }
}

// A plug-in whose vendor library is missing may still list a device (Qt's
// TinyCAN plug-in lists can0.0); it cannot open it, so it is no adapter.
// Qt SerialBus is given the TinyCAN plug-in alone.
TEST_F(ChooserTest, WithNoAdapterTheStatusLineSaysSoAndHowToChooseOne) {
    const std::string plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/canbus/libqttinycanbus.so";
    if (!std::filesystem::exists(plugin)) GTEST_SKIP() << "no " << plugin;
    // With a real adapter present, Connect CAN would have something to open and the message under
    // test would not appear.
    if (!SocketCanDevices().Adapters().empty()) GTEST_SKIP() << "this machine has a SocketCAN adapter";
    const std::string plugins = OffscreenQtEnvironment::ConfigHome() + "/plugins";
    std::filesystem::create_directories(plugins + "/canbus");
    std::filesystem::create_symlink(plugin, plugins + "/canbus/libqttinycanbus.so");
    // Replaces the search path, and must happen before Qt SerialBus looks for its plug-ins,
    // because it does so once per process. The next check catches the case where that was too
    // late.
    QCoreApplication::setLibraryPaths({QString::fromStdString(plugins)});
    ASSERT_EQ(QCanBus::instance()->plugins(), QStringList{QStringLiteral("tinycan")})
        << "Qt SerialBus had loaded its plug-ins before: this test case needs a process of its own (ctest runs it so)";
    QString error;
    // Whether the vendor library is there shows only in trying to make a device; one that is made
    // is deleted at once and the test is skipped.
    if (std::unique_ptr<QCanBusDevice> d{QCanBus::instance()->createDevice(QStringLiteral("tinycan"), QStringLiteral("can0.0"), &error)})
        GTEST_SKIP() << "the TinyCAN library is installed";

    const FailedConnect seen = ConnectThatFails();
    EXPECT_EQ(seen.box, QStringLiteral("Fail to open CAN bus"));
    EXPECT_EQ(seen.details.toStdString(),
              "no CAN adapter found\npin a device with VELMAR_CAN_DEVICE=plugin:interface or \"CAN device\u2026\" "
              "in the context menu");
    EXPECT_TRUE(ListCanDevices().empty()) << "the chooser offers no placeholder either";
}

TEST_F(ChooserTest, TheChooserKeepsATextThatNamesNoDeviceAndSavesNoPin) {
    CanDeviceChooser chooser(settings, {"socketcan:can0"}, nullptr);
    chooser.DeviceBox()->setEditText(QStringLiteral("can0"));
    chooser.accept();
    EXPECT_NE(chooser.result(), QDialog::Accepted);
    EXPECT_EQ(chooser.ErrorLine()->text(), QStringLiteral("\"can0\" is not <plugin>:<interface>."));
    // The refused text must not even create the file, which SetUp had removed.
    EXPECT_FALSE(std::filesystem::exists(ConfPath())) << "nothing saved";

    // Empty: no device pinned (channel 0 is the first adapter again).
    ASSERT_EQ(settings.Save({"socketcan:can0", 500000}), "");
    chooser.DeviceBox()->setEditText(QString());
    chooser.BitRateBox()->setCurrentIndex(chooser.BitRateBox()->findText(QStringLiteral("1 Mbit/s")));
    chooser.accept();
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
    const StoredCanSettings back = settings.Read();
    EXPECT_EQ(back.device, "");
    EXPECT_EQ(back.bitRate, "1000000");
}

// CAN FD's data bit rate beside the bit rate: none (the device keeps its own)
// unless one is picked; saved as CAN/DataBitRate, taken out again when none
// is picked; the rest of the file (the stale silence) is kept.
TEST_F(ChooserTest, TheDataBitRateIsOfferedBesideTheBitRateAndSavedOnlyWhenPicked) {
    std::filesystem::create_directories(OffscreenQtEnvironment::ConfigHome() + "/Velmar");
    // The value under [Status] is not one the chooser edits; it is there to show that a save
    // leaves other groups alone.
    std::ofstream(ConfPath()) << "[CAN]\nBitRate=250000\n\n[Status]\nStaleAfterMs=2500\n";
    {
        CanDeviceChooser chooser(settings, {}, nullptr);
        QComboBox* box = chooser.DataBitRateBox();
        QStringList offered;
        for (int i = 0; i < box->count(); ++i) offered << box->itemText(i);
        EXPECT_EQ(offered, (QStringList{QStringLiteral("the device's own"), QStringLiteral("1 Mbit/s"),
                                        QStringLiteral("2 Mbit/s"), QStringLiteral("4 Mbit/s"),
                                        QStringLiteral("5 Mbit/s"), QStringLiteral("8 Mbit/s")}));
        EXPECT_EQ(box->currentIndex(), 0) << "none stored";
        box->setCurrentIndex(box->findText(QStringLiteral("2 Mbit/s")));
        chooser.accept();
        EXPECT_EQ(chooser.result(), QDialog::Accepted) << chooser.ErrorLine()->text().toStdString();
    }
    StoredCanSettings back = settings.Read();
    EXPECT_EQ(back.dataBitRate, "2000000");
    EXPECT_EQ(back.bitRate, "250000");
    EXPECT_EQ(back.staleAfterMs, "2500") << ReadFile(ConfPath());
    {
        // A second chooser, built from the file, shows that the choice came back from storage and
        // not from the first one's widgets.
        CanDeviceChooser chooser(settings, {}, nullptr);
        EXPECT_EQ(chooser.DataBitRateBox()->currentText(), QStringLiteral("2 Mbit/s")) << "the stored one";
        chooser.DataBitRateBox()->setCurrentIndex(0);
        chooser.accept();
        EXPECT_EQ(chooser.result(), QDialog::Accepted);
    }
    back = settings.Read();
    EXPECT_EQ(back.dataBitRate, "");
    // An empty value from Read() could also come from a key left without a value, so the file is
    // searched to show that the key itself is gone.
    EXPECT_EQ(ReadFile(ConfPath()).find("DataBitRate"), std::string::npos) << ReadFile(ConfPath());
    EXPECT_EQ(back.staleAfterMs, "2500");
}

// A stored data bit rate reaches the channel at Connect CAN; a channel
// without FD says so in the details, and the bridge connects all the same.
TEST_F(ChooserTest, AStoredDataBitRateIsAppliedOrSaidAtConnectCan) {
    const int port = FreeTcpPort();
    ASSERT_NE(port, 0);
    CanChoice choice{VirtualDevice(port), 500000, 2000000};
    ASSERT_EQ(settings.Save(choice), "");
    QString status, details;
    bool carriesFd = false;
    Run([&](QtDialogWindow* w) {
        status = ConnectedStatus(w);
        details = static_cast<QLabel*>(w->Control(IDC_STATUS_DETAIL))->toolTip();
        // Asked while the dialog is still connected, through the handle held by the bridge. A
        // missing channel leaves carriesFd false.
        if (ChannelDevice* ch = ProgramCanBackend().Channel(Bridge().channelHandle.load())) carriesFd = ch->CarriesFd();
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    EXPECT_TRUE(status.startsWith(QStringLiteral("Connected: "))) << status.toStdString();
    // The virtual bus carries FD and has no bit rates to set.
    const QString note = QStringLiteral("data bit rate 2 Mbit/s not set: not supported by the device");
    EXPECT_TRUE(details.contains(note)) << details.toStdString();
    // Compares two truth values: the "classic CAN only" note must be there exactly when the
    // channel does not carry FD, so the test holds in either case.
    EXPECT_EQ(details.contains(QStringLiteral("classic CAN only")), !carriesFd) << details.toStdString();
}

// The reader's pacing beside the rates: batches unless immediate is stored
// (a stored value that cannot be used is said and shows batches); saved as
// Reader/Pacing, taken out again for batches, the rest of the file kept; the
// next Connect CAN runs it and the status line says so.
TEST_F(ChooserTest, TheReaderPacingIsOfferedSavedAndSaidOnTheStatusLine) {
    std::filesystem::create_directories(OffscreenQtEnvironment::ConfigHome() + "/Velmar");
    std::ofstream(ConfPath()) << "[CAN]\nBitRate=250000\n\n[Reader]\nPacing=fast\n";
    {
        CanDeviceChooser chooser(settings, {}, nullptr);
        QComboBox* box = chooser.PacingBox();
        ASSERT_EQ(box->count(), 2);
        // An unusable value falls back to the first entry and is reported on the error line, yet
        // it does not stop the user from saving a new choice below.
        EXPECT_EQ(box->currentIndex(), 0) << "batches: the stored value cannot be used";
        EXPECT_EQ(box->currentText(), QStringLiteral("batches of 64, 10 ms apart"));
        EXPECT_TRUE(chooser.ErrorLine()->text().contains(QStringLiteral("Pacing \"fast\" is not immediate or batches")))
            << chooser.ErrorLine()->text().toStdString();
        box->setCurrentIndex(1);
        chooser.accept();
        EXPECT_EQ(chooser.result(), QDialog::Accepted) << chooser.ErrorLine()->text().toStdString();
    }
    StoredCanSettings back = settings.Read();
    EXPECT_EQ(back.readerPacing, "immediate") << ReadFile(ConfPath());
    EXPECT_EQ(back.bitRate, "250000");
    {
        CanDeviceChooser chooser(settings, {}, nullptr);
        EXPECT_EQ(chooser.PacingBox()->currentIndex(), 1) << "the stored one";
        // The complaint about "fast" must have gone once a valid value replaced it in the file.
        EXPECT_EQ(chooser.ErrorLine()->text(), QString());
        chooser.PacingBox()->setCurrentIndex(0);
        chooser.accept();
    }
    EXPECT_EQ(settings.Read().readerPacing, "");
    EXPECT_EQ(ReadFile(ConfPath()).find("Pacing"), std::string::npos) << ReadFile(ConfPath());

    // From here on the stored pacing is tried for real: saved with a device on the virtual bus,
    // then used by a dialog that connects.
    const int port = FreeTcpPort();
    ASSERT_NE(port, 0);
    CanChoice choice{VirtualDevice(port), 500000, 0};
    choice.pacing = ReaderPacingKind::immediate;
    ASSERT_EQ(settings.Save(choice), "");
    QString status, details;
    Run([&](QtDialogWindow* w) {
        status = ConnectedStatus(w);
        details = static_cast<QLabel*>(w->Control(IDC_STATUS_DETAIL))->toolTip();
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    EXPECT_TRUE(status.startsWith(QStringLiteral("Connected: "))) << status.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("pacing: immediate"))) << details.toStdString();
}

// Every adapter the program counts, and every device the chooser offers, is
// one its plug-in can make.
TEST(DeviceList, OffersOnlyDevicesThePluginCanOpen) {
    // Puts both sources into one list, with the backend's adapters written in the same
    // plugin:interface form that the chooser uses, so that one loop can check them all.
    std::vector<std::string> all = ListCanDevices();
    for (const CanDeviceId& d : ProgramCanBackend().Adapters()) all.push_back(d.plugin + ":" + d.interface);
    for (const std::string& text : all) {
        // Split at the first colon only, since the interface part may contain colons itself.
        const std::size_t colon = text.find(':');
        const QString plugin = QString::fromStdString(text.substr(0, colon));
        QString error;
        // createDevice only makes the object and does not connect, so no bus is opened here. The
        // unique_ptr owns the device and deletes it at the end of each pass.
        std::unique_ptr<QCanBusDevice> d{
            QCanBus::instance()->createDevice(plugin, QString::fromStdString(text.substr(colon + 1)), &error)};
        EXPECT_NE(d, nullptr) << text << ": " << error.toStdString();
    }
}

TEST(DeviceList, OffersNoVirtualBusEntryAndNoDuplicate) {
    const std::vector<std::string> devices = ListCanDevices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].rfind("virtualcan:", 0), std::string::npos) << devices[i];
        EXPECT_TRUE(IsCanDeviceText(devices[i])) << devices[i];
        // Compares each entry with those before it, so every pair is checked once; an empty list
        // passes.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(devices[i], devices[j]);
    }
}

}  // namespace
