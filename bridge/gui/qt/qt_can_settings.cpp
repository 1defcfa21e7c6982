#include "gui/qt/qt_can_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "gui/qt/small_file.h"

// Where Qt keeps the settings in a file of its INI format (Linux and the
// other Unix systems but macOS), the file is read by us, never by QSettings
// (which would wait for good on a FIFO there), and written in one piece.
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#define VELMAR_SETTINGS_IN_A_FILE 1
#endif

namespace {

constexpr char kDeviceKey[] = "CAN/Device";
constexpr char kBitRateKey[] = "CAN/BitRate";
constexpr char kDataBitRateKey[] = "CAN/DataBitRate";
constexpr char kStaleAfterKey[] = "Status/StaleAfterMs";
constexpr char kVehicleProfileKey[] = "Vehicle/Profile";
constexpr char kReaderPacingKey[] = "Reader/Pacing";

QString Name() { return QStringLiteral("Velmar"); }

// A value as the file has it: "a, b" reads as a list, which is shown as written.
std::string Text(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QStringLiteral(", ")).toStdString();
    return value.toString().trimmed().toStdString();
}

std::string StatusText(QSettings::Status status) {
    switch (status) {
    case QSettings::NoError: break;
    case QSettings::AccessError: return "cannot be read";
    case QSettings::FormatError: return "is not a settings file Velmar can read";
    }
    return std::string();
}

void SetChoice(QSettings& settings, const CanChoice& choice) {
    if (choice.device.empty())
        settings.remove(QLatin1String(kDeviceKey));
    else
        settings.setValue(QLatin1String(kDeviceKey), QString::fromStdString(choice.device));
    settings.setValue(QLatin1String(kBitRateKey), static_cast<qulonglong>(choice.bitRate));
    if (choice.dataBitRate == 0)
        settings.remove(QLatin1String(kDataBitRateKey));
    else
        settings.setValue(QLatin1String(kDataBitRateKey), static_cast<qulonglong>(choice.dataBitRate));
    if (choice.pacing == ReaderPacingKind::batches)
        settings.remove(QLatin1String(kReaderPacingKey));
    else
        settings.setValue(QLatin1String(kReaderPacingKey), QLatin1String(ReaderPacingName(choice.pacing)));
}

void ReadValues(QSettings& settings, StoredCanSettings& out) {
    out.device = Text(settings.value(QLatin1String(kDeviceKey)));
    out.bitRate = Text(settings.value(QLatin1String(kBitRateKey)));
    out.dataBitRate = Text(settings.value(QLatin1String(kDataBitRateKey)));
    out.staleAfterMs = Text(settings.value(QLatin1String(kStaleAfterKey)));
    out.readerPacing = Text(settings.value(QLatin1String(kReaderPacingKey)));
    out.vehicleProfile = settings.value(QLatin1String(kVehicleProfileKey)).toString().toStdString();
}

void SetVehicleProfile(QSettings& settings, const std::string& path) {
    if (path.empty())
        settings.remove(QLatin1String(kVehicleProfileKey));
    else
        settings.setValue(QLatin1String(kVehicleProfileKey), QString::fromStdString(path));
}

#if defined(VELMAR_SETTINGS_IN_A_FILE)

// A settings file is a few lines; a larger one is not Velmar's.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Qt's INI parser and writer work on files only: `bytes` go into a copy in
// a private temporary directory, which QSettings reads and `use` may
// change; the copy's bytes afterwards, or why there are none.
struct CopyResult {
    bool ok = false;
    QByteArray bytes;
    std::string error;
};
CopyResult OnACopy(const std::string& bytes, const std::function<void(QSettings&)>& use) {
    CopyResult out;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        out.error = "no temporary copy can be made in " + QDir::tempPath().toStdString() + ": " +
                    dir.errorString().toStdString();
        return out;
    }
    const QString path = dir.filePath(QStringLiteral("Velmar.conf"));
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                                                 static_cast<qint64>(bytes.size()) ||
        !copy.flush()) {
        out.error = "no temporary copy can be made in " + dir.path().toStdString() + ": " +
                    copy.errorString().toStdString();
        return out;
    }
    copy.close();
    {
        QSettings settings(path, QSettings::IniFormat);
        use(settings);
        settings.sync();
        if (const std::string failed = StatusText(settings.status()); !failed.empty()) {
            out.error = failed;
            return out;
        }
    }
    if (!copy.open(QIODevice::ReadOnly)) {
        out.error = "the temporary copy cannot be read back: " + copy.errorString().toStdString();
        return out;
    }
    out.bytes = copy.readAll();
    out.ok = true;
    return out;
}

#endif

}  // namespace

#if defined(VELMAR_SETTINGS_IN_A_FILE)

StoredCanSettings QtCanSettings::Read() {
    StoredCanSettings out;
    const SmallFile file = ReadSmallFile(Location(), kMaxFileBytes);
    if (file.status == SmallFile::Status::Missing) return out;
    if (file.status == SmallFile::Status::Refused) {
        out.error = file.error;
        return out;
    }
    const CopyResult parsed = OnACopy(file.bytes, [&out](QSettings& settings) {
        if (settings.status() != QSettings::NoError) return;
        ReadValues(settings, out);
    });
    if (!parsed.ok) {
        StoredCanSettings failed;
        failed.error = parsed.error;
        return failed;
    }
    return out;
}

std::string QtCanSettings::Save(const CanChoice& choice) {
    return Change([&choice](QSettings& settings) { SetChoice(settings, choice); });
}

std::string QtCanSettings::SaveVehicleProfile(const std::string& path) {
    return Change([&path](QSettings& settings) { SetVehicleProfile(settings, path); });
}

std::string QtCanSettings::Change(const std::function<void(QSettings&)>& change) {
    const std::string location = Location();
    // What the file holds besides the change is kept; a file that is no
    // settings file is neither waited on nor replaced.
    const SmallFile file = ReadSmallFile(location, kMaxFileBytes);
    if (file.status == SmallFile::Status::Refused) return location + ": " + file.error;
    const CopyResult changed = OnACopy(file.bytes, change);
    if (!changed.ok) return location + ": " + changed.error;

    const QString path = QString::fromStdString(location);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return "cannot write " + location;
    // A new file beside it, renamed over it: a reader never sees half of it.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(changed.bytes) != changed.bytes.size() || !out.commit())
        return "cannot write " + location + ": " + out.errorString().toStdString();
    return std::string();
}

std::string QtCanSettings::Location() {
    // Where QSettings keeps Velmar's own file, without a QSettings there
    // (making one reads the file).
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + Name() +
            QLatin1Char('/') + Name() + QStringLiteral(".conf"))
        .toStdString();
}

#else

StoredCanSettings QtCanSettings::Read() {
    QSettings settings(Name(), Name());
    StoredCanSettings out;
    if (const std::string failed = StatusText(settings.status()); !failed.empty()) {
        out.error = failed;
        return out;
    }
    ReadValues(settings, out);
    return out;
}

std::string QtCanSettings::Save(const CanChoice& choice) {
    return Change([&choice](QSettings& settings) { SetChoice(settings, choice); });
}

std::string QtCanSettings::SaveVehicleProfile(const std::string& path) {
    return Change([&path](QSettings& settings) { SetVehicleProfile(settings, path); });
}

std::string QtCanSettings::Change(const std::function<void(QSettings&)>& change) {
    QSettings settings(Name(), Name());
    change(settings);
    settings.sync();
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return "cannot write " + settings.fileName().toStdString();
    return std::string();
}

std::string QtCanSettings::Location() { return QSettings(Name(), Name()).fileName().toStdString(); }

#endif
