#include "gui/qt/qt_can_settings.h"

#include <QSettings>
#include <QStringList>

namespace {

constexpr char kDeviceKey[] = "CAN/Device";
constexpr char kBitRateKey[] = "CAN/BitRate";

QString Name() { return QStringLiteral("Velmar"); }

// A value as the file has it: "a, b" reads as a list, which is shown as written.
std::string Text(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QStringLiteral(", ")).toStdString();
    return value.toString().trimmed().toStdString();
}

}  // namespace

StoredCanSettings QtCanSettings::Read() {
    QSettings settings(Name(), Name());
    StoredCanSettings out;
    switch (settings.status()) {
    case QSettings::NoError: break;
    case QSettings::AccessError: out.error = "cannot be read"; return out;
    case QSettings::FormatError: out.error = "is not a settings file Velmar can read"; return out;
    }
    out.device = Text(settings.value(QLatin1String(kDeviceKey)));
    out.bitRate = Text(settings.value(QLatin1String(kBitRateKey)));
    return out;
}

std::string QtCanSettings::Save(const CanChoice& choice) {
    QSettings settings(Name(), Name());
    if (choice.device.empty())
        settings.remove(QLatin1String(kDeviceKey));
    else
        settings.setValue(QLatin1String(kDeviceKey), QString::fromStdString(choice.device));
    settings.setValue(QLatin1String(kBitRateKey), static_cast<qulonglong>(choice.bitRate));
    settings.sync();
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return "cannot write " + settings.fileName().toStdString();
    return std::string();
}

std::string QtCanSettings::Location() { return QSettings(Name(), Name()).fileName().toStdString(); }
