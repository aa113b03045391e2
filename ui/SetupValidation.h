// The field checks of the setup dialog that depend only on the entered values: repeated
// serial ports, the max limited number and the custom serial number fields.
#pragma once

#include "config/DownloadSettings.h"
#include "config/SerialNumberPool.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

struct CheckedPort {
    bool checked;
    QString name;
};

// The serial number fields of one kind as the operator entered them.
struct SerialNumberFields {
    QString limited;
    bool custom = false;
    QString initial;
    QString mask;
};

class SetupValidation {
    // Shares the dialog's translation context: these texts are the dialog's messages.
    Q_DECLARE_TR_FUNCTIONS(QSetupDialog)

public:
    // The largest max limited number: the size of a serial number pool.
    static constexpr int kMaxLimitedNumber = SerialNumberPool::kCapacity;

    // Row of the first checked port whose name (case-sensitive) repeats an earlier checked
    // row, or -1.
    static int findRepeatedPort(const QList<CheckedPort> &rows);

    enum class Field { None, Limited, Initial, Mask };
    struct Result {
        Field field = Field::None;
        QString message;
        bool passed() const { return field == Field::None; }
    };
    // The first failing rule for one serial number kind; the initial number and mask are
    // checked only for custom numbers.
    static Result checkSerialNumber(SerialKind kind, const SerialNumberFields &fields,
                                    const DownloadSettings &settings);

    static bool isCfpPath(const QString &path);
    static bool isLodPath(const QString &path);
};
