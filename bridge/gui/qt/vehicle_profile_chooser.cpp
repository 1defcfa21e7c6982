/*
 * Builds the dialog once from the stored settings, then works only on the text of the path field.
 * Browsing merely fills that field; nothing is stored until Save, which reaches accept() through
 * the button box. There the path is made absolute, test-loaded and handed to the settings, and the
 * dialog closes only if each step succeeds. One red label carries both an error found while
 * reading the settings and the reason for a refused save.
 */
#include "gui/qt/vehicle_profile_chooser.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/vehicle_choice.h"
#include "vehicle/profile.h"

namespace {
// Plain text, because paths and error messages go in here and Qt would otherwise guess whether
// they are rich text and might interpret them as markup.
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
    // Push buttons in a QDialog are auto-default, so without this Enter could open the file dialog
    // instead of saving.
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
    // With no variable set, wins_ stays null, so callers of EnvironmentLine() must check it.
    if (const std::string env = VehicleProfileFromEnvironment(); !env.empty()) {
        wins_ = WrappedLabel(QStringLiteral("%1=%2 is set: it is used instead of the profile chosen here.")
                                 .arg(QLatin1String(kVehicleProfileVariable), QString::fromLocal8Bit(env.c_str())),
                             this);
        layout->addWidget(wins_);
    }
    error_ = WrappedLabel(QString::fromStdString(stored.error), this);
    error_->setStyleSheet(QStringLiteral("color: #b00020"));
    layout->addWidget(error_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &VehicleProfileChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &VehicleProfileChooser::reject);
    layout->addWidget(buttons);
}

void VehicleProfileChooser::Browse() {
    // Opens in the folder of the path now in the field, typed or stored: "/cars/a.profile" starts
    // in "/cars". An empty field leaves the starting folder to Qt.
    const QString start = path_->text().trimmed().isEmpty() ? QString() : QFileInfo(path_->text().trimmed()).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Vehicle profile"), start,
                                                        QStringLiteral("Vehicle profiles (*.profile *.conf *.txt);;All files (*)"));
    // Cancelling gives an empty string, which must not wipe the path already there.
    if (!chosen.isEmpty()) path_->setText(chosen);
}

void VehicleProfileChooser::accept() {
    const QString typed = path_->text().trimmed();
    // Stored as an absolute path: Velmar may be started from another folder.
    const std::string path = typed.isEmpty() ? std::string() : QFileInfo(typed).absoluteFilePath().toStdString();
    if (!path.empty()) {
        vehicle::VehicleProfile profile;
        std::string why;
        // The loaded profile is thrown away; loading it here only proves that the file can be
        // used. An empty path skips this, since it selects the built-in table.
        if (!profile.Load(path, why)) {
            error_->setText(QString::fromStdString("Not saved: " + why));
            return;
        }
    }
    // The settings report failure as text, so an empty string means the path was saved.
    if (const std::string failed = settings_.SaveVehicleProfile(path); !failed.empty()) {
        error_->setText(QString::fromStdString("Not saved: " + failed + "."));
        return;
    }
    QDialog::accept();
}
