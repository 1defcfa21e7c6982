/*
 * Fills a dialog from one read of the settings store, writes the edited choice back in one Save,
 * and gathers the devices such a dialog can offer. The rate and pacing entries carry their values
 * as item data, so accept reads numbers back without parsing the shown text; the device is read as
 * text because it may be typed. The dialog closes after both the device check and the save have
 * succeeded; until then the reason stands in the error line and the entries stay as they are.
 */
#include "gui/qt/can_device_chooser.h"

#include <QCanBus>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "can/program_can_backend.h"
#include "can/qt/plugin_devices.h"
#include "can/device_id.h"

// The store is held by reference and used again in accept, so it must outlive the dialog.
CanDeviceChooser::CanDeviceChooser(CanSettings& settings, const std::vector<std::string>& devices, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setWindowTitle(QStringLiteral("CAN device"));
    setObjectName(QStringLiteral("canDeviceChooser"));

    const StoredCanSettings raw = settings.Read();
    // Both forms are needed: the raw one for the device text, the checked one for values that must
    // match an entry of a list.
    const CanChoiceRead stored = CheckCanSettings(raw, settings.Location());

    device_ = new QComboBox(this);
    device_->setEditable(true);
    // Typed text does not join the list; accept takes it from the edit line.
    device_->setInsertPolicy(QComboBox::NoInsert);
    device_->setMinimumContentsLength(40);
    device_->addItem(QString());  // no device pinned
    for (const std::string& d : devices) device_->addItem(QString::fromStdString(d));
    device_->lineEdit()->setPlaceholderText(QStringLiteral("none: the first adapter"));
    // The raw text is shown even when the check complains about it, so that it can be corrected in
    // place. It is set after the items are added, since the first item added to an empty box
    // becomes the current one.
    device_->setEditText(QString::fromStdString(raw.device));

    bitRate_ = new QComboBox(this);
    for (std::uint32_t rate : kCanBitRates)
        bitRate_->addItem(QString::fromStdString(BitRateText(rate)), QVariant::fromValue(rate));
    // The checked rate has to be one of kCanBitRates: for any other findData gives -1, which
    // leaves the box with no selection.
    bitRate_->setCurrentIndex(bitRate_->findData(QVariant::fromValue(stored.choice.bitRate)));

    // CAN FD's data phase: the first entry sets none, so the device keeps its own.
    dataBitRate_ = new QComboBox(this);
    dataBitRate_->addItem(QStringLiteral("the device's own"), QVariant::fromValue(std::uint32_t{0}));
    for (std::uint32_t rate : kCanDataBitRates)
        dataBitRate_->addItem(QString::fromStdString(BitRateText(rate)), QVariant::fromValue(rate));
    dataBitRate_->setCurrentIndex(dataBitRate_->findData(QVariant::fromValue(stored.choice.dataBitRate)));

    // The reader's pacing; the data is the ReaderPacingKind.
    pacing_ = new QComboBox(this);
    pacing_->addItem(QStringLiteral("batches of 64, 10 ms apart"),
                     QVariant::fromValue(static_cast<int>(ReaderPacingKind::batches)));
    pacing_->addItem(QStringLiteral("immediate: each frame as it comes"),
                     QVariant::fromValue(static_cast<int>(ReaderPacingKind::immediate)));
    pacing_->setCurrentIndex(pacing_->findData(QVariant::fromValue(static_cast<int>(stored.choice.pacing))));

    // It has no parent yet; addLayout below hands it to the dialog's layout.
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Device:"), device_);
    form->addRow(QStringLiteral("&Bit rate:"), bitRate_);
    form->addRow(QStringLiteral("FD d&ata bit rate:"), dataBitRate_);
    form->addRow(QStringLiteral("Reader &pacing:"), pacing_);

    auto* hint = new QLabel(QStringLiteral("Pick a device or type one as <plugin>:<interface>, e.g. socketcan:can0 or "
                                           "virtualcan:tcp://127.0.0.1:40001/can0. Saved to %1; used at the next "
                                           "Connect CAN.")
                                .arg(QString::fromStdString(settings.Location())),
                            this);
    // Plain text keeps Qt from taking <plugin> and <interface> for markup tags; the labels below
    // need it too, as they show text from the environment and the store.
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    if (const std::optional<std::string> pinned = CanDeviceVariable()) {
        // Both values go into one arg call, so a %1 or %2 inside the variable's own text is not
        // replaced in turn.
        auto* wins = new QLabel(QStringLiteral("%1=%2 is set: it is used instead of the device chosen here.")
                                    .arg(QLatin1String(kCanDeviceVariable), QString::fromLocal8Bit(pinned->c_str())),
                                this);
        wins->setTextFormat(Qt::PlainText);
        wins->setWordWrap(true);
        layout->addWidget(wins);
    }
    // A variable that is set but empty brings no notice, the same as one that is not set.
    if (const char* pacing = std::getenv(kReaderPacingVariable); pacing != nullptr && *pacing != '\0') {
        auto* wins = new QLabel(QStringLiteral("%1=%2 is set: it is used instead of the pacing chosen here.")
                                    .arg(QLatin1String(kReaderPacingVariable), QString::fromLocal8Bit(pacing)),
                                this);
        wins->setTextFormat(Qt::PlainText);
        wins->setWordWrap(true);
        layout->addWidget(wins);
    }
    // There is one line for errors, so a pacing error shows when there is no other.
    const std::string said = !stored.error.empty() ? stored.error : stored.pacingError;
    // The label is made even with nothing to say, because accept writes to it later.
    error_ = new QLabel(QString::fromStdString(said), this);
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #b00020"));
    layout->addWidget(error_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CanDeviceChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CanDeviceChooser::reject);
    layout->addWidget(buttons);
}

void CanDeviceChooser::accept() {
    CanChoice choice;
    // Blanks around a typed name are dropped: " socketcan:can0 " is saved as "socketcan:can0", and
    // blanks alone mean no device.
    choice.device = device_->currentText().trimmed().toStdString();
    choice.bitRate = bitRate_->currentData().toUInt();
    choice.dataBitRate = dataBitRate_->currentData().toUInt();
    choice.pacing = static_cast<ReaderPacingKind>(pacing_->currentData().toInt());
    // An empty text passes, as it stands for no pinned device.
    if (!choice.device.empty() && !IsCanDeviceText(choice.device)) {
        error_->setText(QStringLiteral("\"%1\" is not <plugin>:<interface>.").arg(QString::fromStdString(choice.device)));
        return;
    }
    // Save answers with the reason for a failure, or an empty string once the choice is stored.
    if (const std::string failed = settings_.Save(choice); !failed.empty()) {
        error_->setText(QString::fromStdString("Not saved: " + failed + "."));
        return;
    }
    // The base class must be named here: a plain accept() would call this method again without
    // end.
    QDialog::accept();
}

std::vector<std::string> ListCanDevices() {
    std::vector<std::string> out;
    const auto add = [&out](std::string text) {
        // The first occurrence keeps its place, so an adapter that a plug-in lists again stays
        // among the adapters. The search is linear, which suits a short list.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    };
    for (const CanDeviceId& d : ProgramCanBackend().Adapters()) add(d.plugin + ":" + d.interface);
    QCanBus* bus = QCanBus::instance();
    for (const QString& plugin : bus->plugins()) {
        // Skipped before UsableDevices is called, so this plug-in is not asked for devices at all.
        if (plugin == QLatin1String("virtualcan")) continue;
        for (const QCanBusDeviceInfo& info : UsableDevices(plugin))
            add(plugin.toStdString() + ":" + info.name().toStdString());
    }
    return out;
}
