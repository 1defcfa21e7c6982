/*
 * Lets the user pick a profile path and stores it in the settings only after the file has loaded
 * without error. Saving runs in steps: accept() starts the loader, WakeChecked() hops from the
 * worker to the UI thread, Checked() takes the result, and Save() writes the path and closes the
 * dialog. An empty path skips the check and goes straight to Save(). A failure at any step puts
 * its reason in the error line and leaves the dialog open for another try.
 */
#include "gui/qt/vehicle_profile_chooser.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "acquisition/profile_loader.h"
#include "settings/vehicle_choice.h"

namespace {
// Plain text keeps Qt from reading markup into the paths and error messages these labels show.
QLabel* WrappedLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}
}  // namespace

VehicleProfileChooser::VehicleProfileChooser(CanSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setWindowTitle(QStringLiteral("Vehicle profile"));
    setObjectName(QStringLiteral("vehicleProfileChooser"));
    const StoredCanSettings stored = settings.Read();

    path_ = new QLineEdit(QString::fromStdString(stored.vehicleProfile), this);
    path_->setPlaceholderText(QStringLiteral("none: the built-in table"));
    path_->setMinimumWidth(360);
    browse_ = new QPushButton(QStringLiteral("&Browse\u2026"), this);
    // Push buttons in a QDialog are auto-default, so without this Enter in the path field could
    // press Browse instead of Save.
    browse_->setAutoDefault(false);
    connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
    auto* row = new QHBoxLayout;
    row->addWidget(path_);
    row->addWidget(browse_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(WrappedLabel(QStringLiteral("&Profile file (a DBC file and the signals that drive):"), this));
    layout->addLayout(row);
    layout->addWidget(WrappedLabel(QStringLiteral("Empty: the built-in table of nine identifiers. Saved to %1; used "
                                                  "at the next Connect CAN.")
                                       .arg(QString::fromStdString(settings.Location())),
                                   this));
    if (const std::string env = VehicleProfileFromEnvironment(); !env.empty()) {
        wins_ = WrappedLabel(QStringLiteral("%1=%2 is set: it is used instead of the profile chosen here.")
                                 .arg(QLatin1String(kVehicleProfileVariable), QString::fromLocal8Bit(env.c_str())),
                             this);
        layout->addWidget(wins_);
    }
    error_ = WrappedLabel(QString(), this);
    SayError(stored.error);
    layout->addWidget(error_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    save_ = buttons->button(QDialogButtonBox::Save);
    connect(buttons, &QDialogButtonBox::accepted, this, &VehicleProfileChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &VehicleProfileChooser::reject);
    layout->addWidget(buttons);
}

void VehicleProfileChooser::Browse() {
    // Opens in the folder of the current path: "/home/a/car.profile" starts in "/home/a".
    const QString start = path_->text().trimmed().isEmpty() ? QString() : QFileInfo(path_->text().trimmed()).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Vehicle profile"), start,
                                                        QStringLiteral("Vehicle profiles (*.profile *.conf *.txt);;All files (*)"));
    // A cancelled file dialog returns an empty string, which must not wipe the path already typed.
    if (!chosen.isEmpty()) path_->setText(chosen);
}

void VehicleProfileChooser::accept() {
    if (loader_.Busy()) return;  // Save waits for the check under way
    const QString typed = path_->text().trimmed();
    // Stored as an absolute path: Velmar may be started from another folder.
    const std::string path = typed.isEmpty() ? std::string() : QFileInfo(typed).absoluteFilePath().toStdString();
    if (path.empty()) {
        Save(path);
        return;
    }
    // Read on a worker: a large DBC takes a while, and the windows go on.
    if (!loader_.Start(path)) {
        SayError("Not saved: the thread that checks it could not be started.");
        return;
    }
    // Kept so that Checked() saves exactly the path that was checked, already made absolute.
    checking_ = path;
    // Doing this after Start() is in time even for a very quick check, because the queued
    // Checked() cannot run before control returns to the event loop.
    SetChecking(true);
    error_->setStyleSheet(QString());
    error_->setText(QStringLiteral("Checking %1\u2026").arg(QFileInfo(typed).fileName()));
}

void VehicleProfileChooser::WakeChecked(void* self) {
    // Never after the loader was let go (done, the destructor): the chooser is there.
    auto* chooser = static_cast<VehicleProfileChooser*>(self);
    // The queued call runs Checked() on the chooser's own thread, where widgets may be touched.
    QMetaObject::invokeMethod(chooser, [chooser] { chooser->Checked(); }, Qt::QueuedConnection);
}

void VehicleProfileChooser::Checked() {
    std::optional<LoadedProfile> loaded = loader_.Take();
    // A call queued before done() let the check go can still arrive afterwards; with no result to
    // take, it changes nothing.
    if (!loaded) return;
    SetChecking(false);
    if (loaded->profile == nullptr) {
        SayError("Not saved: " + loaded->error);
        return;
    }
    Save(checking_);
}

void VehicleProfileChooser::Save(const std::string& path) {
    if (const std::string failed = settings_.SaveVehicleProfile(path); !failed.empty()) {
        SayError("Not saved: " + failed + ".");
        return;
    }
    // The base version is called because this class's accept() would start the check again; it
    // closes through done().
    QDialog::accept();
}

void VehicleProfileChooser::done(int result) {
    loader_.Abandon();
    SetChecking(false);
    QDialog::done(result);
}

void VehicleProfileChooser::SetChecking(bool checking) {
    path_->setEnabled(!checking);
    browse_->setEnabled(!checking);
    save_->setEnabled(!checking);
}

void VehicleProfileChooser::SayError(const std::string& text) {
    // The red stays on the label until accept() clears it for the progress text.
    error_->setStyleSheet(QStringLiteral("color: #b00020"));
    error_->setText(QString::fromStdString(text));
}
