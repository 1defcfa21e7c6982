// The Qt dialogs on the offscreen platform: layout from the templates,
// tab order, texts, the ways in and out, the message box and the about box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QAbstractEventDispatcher>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "acquisition/bridge_state.h"
#include "app/resource.h"
#include "app/velmar_dlg.h"
#include "support/can/memory_bus.h"
#include "decoder/decode_frame.h"
#include "gui/qt/qt_dialog_window.h"
#include "gui/qt/signals_window.h"
#include "offscreen_qt.h"

// Geometry in failure messages as x, y, width, height.
void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height();
}

namespace {

using namespace std::chrono_literals;

QString Utf8(const char* s) { return QString::fromUtf8(s); }


// Fontconfig sees only Liberation Sans, with slight hinting (no hinted
// advances), so that the dialog's font and its metrics are the same on
// every machine: the figures of the layout test are worked out for it.
constexpr char kFontConfig[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <selectfont>
    <acceptfont><glob>*/LiberationSans-*</glob></acceptfont>
    <rejectfont><glob>*.*</glob></rejectfont>
  </selectfont>
  <match target="font"><edit name="hintstyle" mode="assign"><const>hintslight</const></edit></match>
</fontconfig>
)";

// One QApplication for the test program, gone before the process exits
// (Qt's own globals do not survive being destroyed during exit).
class QtApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        fontDir_ = std::filesystem::temp_directory_path() / ("velmar-qt-fonts-" + std::to_string(getpid()));
        std::filesystem::create_directories(fontDir_);
        std::ofstream(fontDir_ / "fonts.conf") << kFontConfig;
        qputenv("FONTCONFIG_FILE", QByteArray::fromStdString((fontDir_ / "fonts.conf").string()));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(fontDir_, ignored);
    }

private:
    int argc_ = 1;
    char name_[24] = "velmar_qt_dialog_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    std::filesystem::path fontDir_;
};
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

class QtDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bridge().channelHandle.store(-1);
        for (const auto& field : kSignalFields) (Signals().*field.member).store(0.0f);
        SelectCanBackend(&bus);
    }
    void TearDown() override {
        ReleaseSharedRecord(Bridge().mappingHandle.exchange(0), Bridge().view.exchange(nullptr));
        SelectCanBackend(nullptr);
        Bridge().channelHandle.store(-1);
    }
    // Runs the main dialog modally; `step` runs once it is up.
    int Run(std::function<void(QtDialogWindow*)> step) {
        WhenModal<QtDialogWindow>(std::move(step));
        // A step that fails to end the dialog must not hang the test.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the dialog did not end";
            dlg.Dispatch(CommandMessage(win::kIdCancel));
        });
        watchdog.start(10000);
        return QtDialogWindow::RunModal(dlg, nullptr);
    }

    MemoryCanBus bus;
    CVelmarDlg dlg;
};

// The figures, by hand. Liberation Sans 9 pt on the offscreen screen's
// 96 dpi is 12 px. Its advance widths (2048 units to the em) over A-Z a-z
// add up to 62138 units: 62138 * 12 / 2048 = 364.09, so 364 px; the base
// unit across is (364 / 26 + 1) / 2 = 7. Ascent 1854 and descent 434 units
// are 10.86 and 2.54 px, taken as 11 and 3: the base unit down is 14.
// Pixels are then MulDivRounded(units, 7, 4) across, MulDivRounded(.., 14, 8) down,
// halves rounded away from zero.
TEST_F(QtDialogTest, LayoutFollowsTheTemplateInDialogUnitsOfTheDialogFont) {
    QtDialogWindow w(dlg, nullptr);
    const QFontInfo font(w.font());
    if (font.family() != QStringLiteral("Liberation Sans"))
        GTEST_SKIP() << "the figures are worked out for Liberation Sans (fonts-liberation), and the dialog got "
                     << font.family().toStdString();
    ASSERT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(w.BaseUnits().cx, 7);
    EXPECT_EQ(w.BaseUnits().cy, 14);

    EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmar"));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "fixed size";
    EXPECT_EQ(w.size(), QSize(413, 368));  // 236 x 210: 413, 367.5
    EXPECT_TRUE(w.windowFlags() & Qt::Window);
    EXPECT_FALSE(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);

    struct Placed {
        int id;
        QRect pixels;
    };
    const Placed placed[] = {
        {IDC_CONNECT_CAN, {12, 4, 93, 26}},  // 7, 2, 53, 15: 12.25, 3.5, 92.75, 26.25
        {IDC_STEERING, {95, 51, 44, 26}},    // 54, 29, 25, 15: 94.5, 50.75, 43.75, 26.25
        {IDC_CLOSE, {329, 327, 72, 28}},     // 188, 187, 41, 16: 329, 327.25, 71.75, 28
        {IDC_STATUS, {12, 291, 389, 18}},         // 7, 166, 222, 10: 12.25, 290.5, 388.5, 17.5
        {IDC_STATUS_DETAIL, {12, 308, 308, 49}},  // 7, 176, 176, 28: 12.25, 308, 308, 49
    };
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.id);
        ASSERT_NE(w.Control(p.id), nullptr);
        EXPECT_EQ(w.Control(p.id)->geometry(), p.pixels);
    }

    // Every control of the template is there, in its order, with its text,
    // inside the client area; statics (id -1) are found by their text.
    const DialogTemplate& t = MainDialogTemplate();
    const auto children = w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(static_cast<std::size_t>(children.size()), t.controls.size());
    for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const ControlTemplate& c = t.controls[i];
        SCOPED_TRACE(c.text);
        QWidget* cw = children[static_cast<int>(i)];
        EXPECT_EQ(cw->property("controlId").toInt(), c.id);
        EXPECT_TRUE(QRect(0, 0, w.width(), w.height()).contains(cw->geometry())) << "inside the client area";
        if (auto* b = qobject_cast<QPushButton*>(cw)) {
            EXPECT_EQ(b->text(), Utf8(c.text));
        }
        if (auto* l = qobject_cast<QLabel*>(cw)) {
            EXPECT_EQ(l->text(), Utf8(c.text));
        }
        if (auto* e = qobject_cast<QLineEdit*>(cw)) {
            EXPECT_TRUE(e->text().isEmpty());
            EXPECT_EQ(e->isReadOnly(), c.id >= IDC_SIGNAL268A && c.id <= IDC_SIGNAL601B);
        }
    }
    // The first ten are the Windows template's, in its order.
    const char* first[] = {"Connect CAN", "Close", "", "steering", "", "palstance", "throttle", "", "brake", ""};
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(t.controls[i].text, first[i]);
    EXPECT_FALSE(t.controls[9].ours);
    EXPECT_TRUE(t.controls[10].ours);
    // What we add sits below the four values and clear of "Close".
    const QRect close = w.Control(IDC_CLOSE)->geometry();
    for (int id : {IDC_SEND_TEST_FRAMES, IDC_START_RECORD, IDC_STOP_RECORD, IDC_SIGNAL268A, IDC_SIGNAL601B, IDC_STATUS,
                   IDC_STATUS_DETAIL}) {
        SCOPED_TRACE(id);
        const QRect g = w.Control(id)->geometry();
        EXPECT_GT(g.top(), w.Control(IDC_BRAKE)->geometry().bottom());
        EXPECT_FALSE(g.intersects(close));
    }
}

TEST_F(QtDialogTest, FocusStartsOnConnectAndTabFollowsTheTemplateOrder) {
    std::vector<int> order;
    int first = 0;
    const int result = Run([&](QtDialogWindow* w) {
        first = w->focusWidget() ? w->focusWidget()->property("controlId").toInt() : 0;
        QWidget* at = w->Control(IDC_CONNECT_CAN);
        do {
            order.push_back(at->property("controlId").toInt());
            QTest::keyClick(at, Qt::Key_Tab);
            at = w->focusWidget();
        } while (at != w->Control(IDC_CONNECT_CAN) && order.size() < 40);
        QTest::keyClick(at, Qt::Key_Escape);
    });
    EXPECT_EQ(result, win::kIdCancel);
    std::vector<int> expected;
    for (const ControlTemplate& c : MainDialogTemplate().controls)
        if (c.style & win::kWsTabStop) expected.push_back(c.id);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(first, IDC_CONNECT_CAN);
}

struct Ending {
    const char* name;
    std::function<void(QtDialogWindow*)> act;
    int result;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class QtEndingTest : public QtDialogTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(QtEndingTest, EndsTheDialog) {
    EXPECT_EQ(Run(GetParam().act), GetParam().result);
    EXPECT_TRUE(dlg.HasEnded());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QtEndingTest,
    ::testing::Values(
        Ending{"EnterInAnEditField",
               [](QtDialogWindow* w) {
                   w->Control(IDC_THROTTLE)->setFocus();
                   QTest::keyClick(w->Control(IDC_THROTTLE), Qt::Key_Return);
               },
               win::kIdOk},
        Ending{"EnterInAReadOnlyField",
               [](QtDialogWindow* w) {
                   w->Control(IDC_SIGNAL601B)->setFocus();
                   QTest::keyClick(w->Control(IDC_SIGNAL601B), Qt::Key_Enter, Qt::KeypadModifier);
               },
               win::kIdOk},
        Ending{"Escape", [](QtDialogWindow* w) { QTest::keyClick(w->Control(IDC_STEERING), Qt::Key_Escape); },
               win::kIdCancel},
        Ending{"CloseBox", [](QtDialogWindow* w) { w->close(); }, win::kIdCancel},
        Ending{"CloseButton",
               [](QtDialogWindow* w) {
                   QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
               },
               win::kIdCancel},
        Ending{"EnterOnTheCloseButton",
               [](QtDialogWindow* w) {
                   w->Control(IDC_CLOSE)->setFocus();
                   QTest::keyClick(w->Control(IDC_CLOSE), Qt::Key_Return);
               },
               win::kIdCancel}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QtDialogTest, OpenFailureShowsTheQuestionBoxOwnedByTheDialog) {
    MemoryCanBus refusing({.channels = 1, .refuseOpen = true});
    SelectCanBackend(&refusing);
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    const int result = Run([&](QtDialogWindow* w) {
        WhenModal<QMessageBox>([&, w](QMessageBox* box) {
            text = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            buttons = box->buttons();
            EXPECT_EQ(box->parentWidget(), w) << "owned by the dialog";
            QTest::keyClick(box, Qt::Key_Return);
            QTimer::singleShot(0, w, [w] { QTest::keyClick(w, Qt::Key_Escape); });
        });
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
    });
    EXPECT_EQ(result, win::kIdCancel);
    EXPECT_EQ(text, QStringLiteral("Fail to open CAN bus"));
    EXPECT_EQ(caption, QStringLiteral("Warning"));
    EXPECT_EQ(icon, QMessageBox::Question);
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_FALSE(dlg.IsReaderRunning());
}

// A backend with a long device name whose device is gone, with counters of
// a long day, for the status lines at their longest.
struct LongStatusChannels final : ChannelInfo {
    std::string Describe(canHandle) override { return "virtualcan tcp://127.0.0.1:40001/can0"; }
    std::vector<std::string> OpenCandidates() override { return {"virtualcan:tcp://127.0.0.1:40001/can0"}; }
    bool Pinnable() const override { return true; }
    ChannelHealth Health(canHandle) override { return {true, false, 4'000'000'000, 123'456'789, 98'765}; }
};

// Every line the status labels show fits them in the dialog's own font:
// nothing is cut at the right or at the bottom, and the tooltips hold
// everything in full.
TEST_F(QtDialogTest, TheStatusLinesFitTheirLabelsAtTheirLongest) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velmar-a-rather-long-directory-name-" + std::to_string(getpid())) / "drives" / "today";
    std::filesystem::create_directories(dir / "record.txt");  // a directory: the recorder's ticks fail
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    LongStatusChannels channels;
    CVelmarDlg longDlg(&channels);
    struct Seen {
        std::string name;
        QStringList lines[2];
        int width[2], height[2];
        QFontMetrics metrics{QFont()};
        QString tips[2];
    };
    std::vector<Seen> seen;
    auto look = [&seen](QtDialogWindow* w, const char* name) {
        Seen s;
        s.name = name;
        s.metrics = QFontMetrics(w->Control(IDC_STATUS)->font());
        int i = 0;
        for (int id : {IDC_STATUS, IDC_STATUS_DETAIL}) {
            auto* label = static_cast<QLabel*>(w->Control(id));
            s.lines[i] = label->text().split(QLatin1Char('\n'));
            s.width[i] = label->width();
            s.height[i] = label->height();
            s.tips[i] = label->toolTip();
            ++i;
        }
        seen.push_back(s);
    };

    MemoryCanBus refusing({.channels = 1, .refuseOpen = true});
    SelectCanBackend(&refusing);
    WhenModal<QtDialogWindow>([&](QtDialogWindow* w) {
        WhenModal<QMessageBox>([&, w](QMessageBox* box) {
            QTest::keyClick(box, Qt::Key_Return);
            QTimer::singleShot(0, w, [&, w] {
                look(w, "open failed");
                SelectCanBackend(&bus);
                QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
                QTest::mouseClick(w->Control(IDC_START_RECORD), Qt::LeftButton);
                longDlg.Dispatch(TimerMessage(kRecorderTimerId));
                longDlg.Dispatch(TimerMessage(kStatusTimerId));
                look(w, "connected, device lost, recording fails");
                QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
            });
        });
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] { longDlg.Dispatch(CommandMessage(win::kIdCancel)); });
    watchdog.start(10000);
    EXPECT_EQ(QtDialogWindow::RunModal(longDlg, nullptr), win::kIdCancel);
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir.parent_path().parent_path());

    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.name);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(s.lines[i].join(QLatin1Char('|')).toStdString());
            EXPECT_LE(s.lines[i].size() * s.metrics.lineSpacing(), s.height[i]) << "cut at the bottom";
            for (const QString& line : s.lines[i]) EXPECT_LE(s.metrics.horizontalAdvance(line), s.width[i]) << "cut at the right";
        }
    }
    EXPECT_TRUE(seen[0].tips[1].contains(QStringLiteral("tried virtualcan:tcp://127.0.0.1:40001/can0")));
    // This window has no chooser (no settings store): the hint names the
    // variable alone.
    EXPECT_TRUE(seen[0].tips[1].contains(QStringLiteral("pin a device with VELMAR_CAN_DEVICE=plugin:interface")))
        << seen[0].tips[1].toStdString();
    EXPECT_FALSE(seen[0].tips[1].contains(QStringLiteral("context menu"))) << seen[0].tips[1].toStdString();
    EXPECT_EQ(seen[1].lines[0].join(QString()), QStringLiteral("Connected: virtualcan tcp://127.0.0.1:40001/can0"));
    EXPECT_TRUE(seen[1].lines[1].join(QLatin1Char(' ')).startsWith(QStringLiteral("lost, reopening")));
    EXPECT_TRUE(seen[1].tips[1].contains(QString::fromStdString("recording to " + (dir / "record.txt").string())))
        << seen[1].tips[1].toStdString();
    EXPECT_TRUE(seen[1].tips[1].contains(QStringLiteral("1 record line not written"))) << seen[1].tips[1].toStdString();
}

TEST_F(QtDialogTest, FramesReachTheFieldsAndCloseReleasesTheRecord) {
    const auto frame = [](std::int32_t id, std::initializer_list<std::uint8_t> bytes) {
        CanFrameEntry f;
        f.id = id;
        std::size_t i = 0;
        for (auto b : bytes) f.data[i++] = b;
        f.dlc = 8;
        return f;
    };
    bus.QueueFrames({frame(0x264, {0, 0, 200, 0x1E, 0x78}), frame(0x279, {250}), frame(0x28C, {0, 150}),
                     frame(0x601, {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x42, 0x0F, 0x00})});
    std::map<int, QString> seen;
    QString status;
    const int result = Run([&](QtDialogWindow* w) {
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        auto text = [w](int id) { return static_cast<QLineEdit*>(w->Control(id))->text(); };
        EXPECT_TRUE(QTest::qWaitFor([&] { return text(IDC_SIGNAL601B) == QStringLiteral("0.10000000149"); }, 3000));
        for (int id : {IDC_STEERING, IDC_PALSTANCE, IDC_THROTTLE, IDC_BRAKE, IDC_SIGNAL601A}) seen[id] = text(id);
        status = static_cast<QLabel*>(w->Control(IDC_STATUS))->text();
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    EXPECT_EQ(result, win::kIdCancel);
    EXPECT_EQ(seen[IDC_STEERING], "0");
    EXPECT_EQ(seen[IDC_PALSTANCE], "800");
    EXPECT_EQ(seen[IDC_THROTTLE], "98");
    EXPECT_EQ(seen[IDC_BRAKE], "15");
    EXPECT_EQ(seen[IDC_SIGNAL601A], "-1.00000001169e-007");
    EXPECT_EQ(status, "Connected: channel 0");
    EXPECT_FALSE(dlg.IsReaderRunning());
    EXPECT_EQ(Bridge().view.load(), nullptr);
}

// The UI thread is blocked for 2.5 s while frames flow (a recorder tick on
// a slow disk, a stalled display): the record follows the frames all the
// same, and once the UI thread runs again the field jumps to the newest
// value rather than replaying the frames it missed.
TEST_F(QtDialogTest, ABlockedUiThreadHoldsBackNeitherTheRecordNorGetsAReplay) {
    constexpr int kFrames = 2500;  // one every millisecond; steering count k gives k / 10 degrees
    float atFrame500 = -1, atFrame2000 = -1;
    int changes = 0;
    QString last;
    std::jthread feeder;
    const int result = Run([&](QtDialogWindow* w) {
        auto* steering = static_cast<QLineEdit*>(w->Control(IDC_STEERING));
        QObject::connect(steering, &QLineEdit::textChanged, [&] { ++changes; });
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        feeder = std::jthread([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int k = 1; k <= kFrames; ++k) {
                CanFrameEntry f;
                f.id = 0x120;
                f.data[0] = static_cast<std::uint8_t>(k & 0xFF);
                f.data[1] = static_cast<std::uint8_t>(k >> 8);
                f.dlc = 8;
                bus.QueueFrame(f);
                std::this_thread::sleep_until(start + k * 1ms);
                if (k == 500 || k == 2000) {
                    std::this_thread::sleep_for(20ms);  // the reader's pause and the frame's batch
                    (k == 500 ? atFrame500 : atFrame2000) =
                        share_msg::LoadField(Bridge().view.load()->SteeringAngle) * 7800.0f;
                }
            }
        });
        std::this_thread::sleep_for(2500ms);  // the UI thread blocked
        const int changesWhileBlocked = changes;
        feeder.join();
        EXPECT_TRUE(QTest::qWaitFor([&] { return steering->text() == QStringLiteral("250"); }, 3000));
        last = steering->text();
        changes -= changesWhileBlocked;
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    EXPECT_EQ(result, win::kIdCancel);
    EXPECT_GT(atFrame500, 400.0f) << "the record did not follow the frames while the UI thread was blocked";
    EXPECT_GT(atFrame2000, 1900.0f) << "the record did not follow the frames while the UI thread was blocked";
    EXPECT_EQ(last, "250");
    EXPECT_LT(changes, 20) << "the field replayed the frames it missed";
}

TEST_F(QtDialogTest, RecordButtonsStartAndStopTheTicks) {
    const auto dir = std::filesystem::temp_directory_path() / ("velmar-qt-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    int linesWhileRecording = 0;
    Run([&](QtDialogWindow* w) {
        QTest::mouseClick(w->Control(IDC_START_RECORD), Qt::LeftButton);
        QTest::qWait(350);
        QTest::mouseClick(w->Control(IDC_STOP_RECORD), Qt::LeftButton);
        std::ifstream in("record.txt");
        std::string line;
        while (std::getline(in, line)) ++linesWhileRecording;
        QTest::qWait(250);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    std::ifstream in("record.txt");
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    EXPECT_GE(linesWhileRecording, 2);
    EXPECT_EQ(lines, linesWhileRecording) << "no tick after Stop record";
}

// The window's own timers of the recorder's period.
int RecorderTimers(QtDialogWindow* w) {
    int n = 0;
    for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(w))
        if (timer.interval == 100) ++n;
    return n;
}

TEST_F(QtDialogTest, StartRecordTwiceLeavesOneTimerAndStopRecordEndsIt) {
    int afterOne = -1, afterTwo = -1, afterStop = -1;
    Run([&](QtDialogWindow* w) {
        QTest::mouseClick(w->Control(IDC_START_RECORD), Qt::LeftButton);
        afterOne = RecorderTimers(w);
        QTest::mouseClick(w->Control(IDC_START_RECORD), Qt::LeftButton);
        afterTwo = RecorderTimers(w);
        QTest::mouseClick(w->Control(IDC_STOP_RECORD), Qt::LeftButton);
        afterStop = RecorderTimers(w);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(afterOne, 1);
    EXPECT_EQ(afterTwo, 1) << "a second Start record left a second timer running";
    EXPECT_EQ(afterStop, 0);
}

// The about box runs modally over the dialog; the reader goes on writing
// the record all the while.
TEST_F(QtDialogTest, FramesKeepReachingTheRecordWhileTheAboutBoxIsOpen) {
    const auto steeringFrame = [](int count) {  // count k gives k / 10 degrees
        CanFrameEntry f;
        f.id = 0x120;
        f.data[0] = static_cast<std::uint8_t>(count & 0xFF);
        f.data[1] = static_cast<std::uint8_t>(count >> 8);
        f.dlc = 8;
        return f;
    };
    const auto recordCount = [] { return share_msg::LoadField(Bridge().view.load()->SteeringAngle) * 7800.0f; };
    std::vector<long> seen;
    bool aboutWasOpen = false;
    const int result = Run([&](QtDialogWindow* w) {
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        ASSERT_TRUE(dlg.IsReaderRunning());
        WhenModal<QtDialogWindow>([&, w](QtDialogWindow* about) {
            if (about == w) return;
            for (int count : {100, 200, 300, 400}) {
                bus.QueueFrame(steeringFrame(count));
                EXPECT_TRUE(QTest::qWaitFor([&] { return std::lround(recordCount()) == count; }, 3000))
                    << "the record did not follow the frame while the about box was open";
                seen.push_back(std::lround(recordCount()));
            }
            aboutWasOpen = QApplication::activeModalWidget() == about;
            QTest::mouseClick(about->Control(win::kIdOk), Qt::LeftButton);
            QTimer::singleShot(20, w, [w] { QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton); });
        });
        dlg.Dispatch(SysCommandMessage(IDM_ABOUTBOX));  // as the context menu's entry does
    });
    EXPECT_EQ(result, win::kIdCancel);
    EXPECT_TRUE(aboutWasOpen);
    EXPECT_EQ(seen, (std::vector<long>{100, 200, 300, 400}));
}

TEST_F(QtDialogTest, TheContextMenuOpensTheAboutBox) {
    QStringList entries;
    QString caption, okText, aboutText;
    bool hasIcon = false;
    const int result = Run([&](QtDialogWindow* w) {
        auto* timer = new QTimer(w);
        QObject::connect(timer, &QTimer::timeout, [&, timer, w] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            timer->stop();
            for (QAction* a : menu->actions()) entries << a->text();
            WhenModal<QtDialogWindow>([&, w](QtDialogWindow* about) {
                if (about == w) return;
                caption = about->windowTitle();
                auto* ok = qobject_cast<QPushButton*>(about->Control(win::kIdOk));
                okText = ok->text();
                for (auto* l : about->findChildren<QLabel*>()) {
                    if (!l->pixmap().isNull()) hasIcon = true;
                    if (l->text().contains(QChar(0xFF0C))) aboutText = l->text();
                }
                QTest::mouseClick(ok, Qt::LeftButton);
                QTimer::singleShot(20, w, [w] { QTest::keyClick(w, Qt::Key_Escape); });
            });
            menu->actions().first()->trigger();
            menu->close();
        });
        timer->start(10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(200, 120), w->mapToGlobal(QPoint(200, 120)));
        QApplication::sendEvent(w, &event);
    });
    EXPECT_EQ(result, win::kIdCancel);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("关于 Velmar(&A)..."), QStringLiteral("Signals…")}));
    EXPECT_EQ(caption, QStringLiteral("关于 Velmar"));
    EXPECT_EQ(okText, QStringLiteral("确定"));
    EXPECT_TRUE(hasIcon);
    EXPECT_FALSE(aboutText.isEmpty()) << "the about text has a full-width comma";
}

}  // namespace

namespace {

// Counts the paint events of a widget.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

CanFrameEntry SteeringFrame(int count) {  // count k gives k / 10 degrees
    CanFrameEntry f;
    f.id = 0x120;
    f.data[0] = static_cast<std::uint8_t>(count & 0xFF);
    f.data[1] = static_cast<std::uint8_t>(count >> 8);
    f.dlc = 8;
    return f;
}

long RecordSteeringCount() { return std::lround(share_msg::LoadField(Bridge().view.load()->SteeringAngle) * 7800.0f); }

// Frames change the steering field while the window is minimised: no field
// is set, the record follows the frames all the same, and the newest value
// is there as soon as the window is restored. The offscreen platform keeps
// a minimised window exposed, and now and then repaints it once around the
// state change (both fields at once, no text set): the paints may be that
// one, never one a frame (nine here when every delivery was set).
TEST_F(QtDialogTest, AMinimisedWindowPaintsNoFieldAndShowsTheNewestOnRestore) {
    int paintsWhileMinimised = -1, textSetsWhileMinimised = -1;
    QString whileMinimised, restored;
    bool held = false;
    Run([&](QtDialogWindow* w) {
        auto* steering = static_cast<QLineEdit*>(w->Control(IDC_STEERING));
        auto* palstance = w->Control(IDC_PALSTANCE);
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        bus.QueueFrame(SteeringFrame(100));
        EXPECT_TRUE(QTest::qWaitFor([&] { return steering->text() == QStringLiteral("10"); }, 3000));
        w->showMinimized();
        // The state change is handled, and what it and the texts set before
        // ask to be painted is painted now, not while the counters count.
        QApplication::processEvents();
        QApplication::sendPostedEvents();
        w->repaint();
        PaintCounter counter(steering), other(palstance);
        int sets = 0;
        QObject::connect(steering, &QLineEdit::textChanged, [&] { ++sets; });
        for (int count = 200; count <= 1000; count += 100) {
            bus.QueueFrame(SteeringFrame(count));
            EXPECT_TRUE(QTest::qWaitFor([&] { return RecordSteeringCount() == count; }, 3000))
                << "the record did not follow the frames while the window was minimised";
            QTest::qWait(60);  // more than a delivery's interval
        }
        paintsWhileMinimised = counter.paints + other.paints;
        textSetsWhileMinimised = sets;
        whileMinimised = steering->text();
        held = w->DeliveryHeld();
        w->showNormal();
        (void)QTest::qWaitFor([&] { return steering->text() == QStringLiteral("100"); }, 3000);
        restored = steering->text();
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    EXPECT_LE(paintsWhileMinimised, 2);
    EXPECT_EQ(textSetsWhileMinimised, 0);
    EXPECT_EQ(whileMinimised, "10");
    EXPECT_TRUE(held);
    EXPECT_EQ(restored, "100") << "the newest value did not come on restore";
}

// Setting the text a control shows already costs no repaint, for each kind
// of control that gets texts; a new text does.
TEST_F(QtDialogTest, ATextTheControlShowsAlreadyIsNotSetAgain) {
    QtDialogWindow w(dlg, nullptr);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (int id : {IDC_STEERING, IDC_STATUS, IDC_CONNECT_CAN}) {
        SCOPED_TRACE(id);
        w.SetControlText(id, "12.5");
        QTest::qWait(40);
        PaintCounter counter(w.Control(id));
        for (int i = 0; i < 3; ++i) w.SetControlText(id, "12.5");
        QTest::qWait(40);
        EXPECT_EQ(counter.paints, 0);
        w.SetControlText(id, "13");
        EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 3000)) << "a new text was not painted";
    }
}

// "Signals…" opens a window that draws the rows the dialog samples as
// frames come; minimised it paints nothing; closing it leaves the dialog.
TEST_F(QtDialogTest, TheSignalsEntryOpensAWindowOfLiveTraces) {
    QStringList entries;
    std::size_t rows = 0, tracesSize = 0;
    std::uint64_t paintsWhileMinimised = 0;
    int span = 0;
    bool drawn = false;
    Run([&](QtDialogWindow* w) {
        QTest::mouseClick(w->Control(IDC_CONNECT_CAN), Qt::LeftButton);
        for (const auto& [id, text] : w->MenuEntries()) entries << text;
        dlg.Dispatch(SysCommandMessage(IDM_SIGNALS));  // as the context menu's entry does
        SignalsWindow* s = w->Signals();
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(s));
        for (int count : {100, 300, 200, 500}) {
            const std::size_t had = dlg.Traces().Size();
            bus.QueueFrame(SteeringFrame(count));
            EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.Traces().Size() > had; }, 3000)) << "no row for " << count;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return s->LastPaintRows() >= 4 * 6; }, 3000));
        rows = s->LastPaintRows();
        tracesSize = dlg.Traces().Size();
        // The steering strip has its line in the decoded colour.
        const QImage image = s->grab().toImage();
        for (int y = 40; y < image.height() / 6 + 34 && !drawn; ++y)
            for (int x = 130; x < image.width(); ++x)
                if (image.pixelColor(x, y) == QColor(0x1f, 0x5f, 0xbf)) drawn = true;
        s->SetSpanSeconds(10);
        span = s->SpanSeconds();
        s->showMinimized();
        s->repaint();  // anything pending is painted before the count
        const std::uint64_t before = s->Paints();
        bus.QueueFrame(SteeringFrame(700));
        EXPECT_TRUE(QTest::qWaitFor([&] { return RecordSteeringCount() == 700; }, 3000));
        QTest::qWait(200);
        paintsWhileMinimised = s->Paints() - before;
        s->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->Signals() == nullptr; }, 3000)) << "closed, it stays";
        QTest::mouseClick(w->Control(IDC_CLOSE), Qt::LeftButton);
    });
    EXPECT_TRUE(entries.contains(QStringLiteral("Signals…"))) << entries.join(QLatin1Char(',')).toStdString();
    EXPECT_GE(tracesSize, 4u);
    EXPECT_GE(rows, 4u * 6);
    EXPECT_TRUE(drawn) << "no steering line";
    EXPECT_EQ(span, 10);
    EXPECT_EQ(paintsWhileMinimised, 0u);
}

}  // namespace
