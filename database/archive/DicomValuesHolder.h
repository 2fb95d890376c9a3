#pragma once

#include "database/archive/KeysDicom.h"

#include <QMap>
#include <QVariant>
#include <QVector>

// A set of DICOM values by key: the identifier of a C-FIND, the parameters of
// a QIDO-RS or UPS-RS search, an administration filter or the attributes of a
// received instance. Copies share their map until one is changed.
// Not locked: one holder must not be changed by two threads at once.
class DicomValuesHolder
{
public:
    QVariant getParameter(KeysDicom key, const QVariant& defaultValue = QVariant()) const;
    bool exists(KeysDicom key) const;
    bool exists(KeysEntityType group) const;
    bool isEmpty() const;
    static KeyDataType getKeyDataType(KeysDicom key);
    // Present keys of the group, in ascending key order.
    QVector<KeysDicom> getKeys(KeysEntityType group) const;
    void setValue(KeysDicom key, const QVariant& value);
    // Takes every value of `other`, replacing values already held.
    DicomValuesHolder& operator+=(const DicomValuesHolder& other);

    const QMap<KeysDicom, QVariant>& values() const { return m_values; }

private:
    QMap<KeysDicom, QVariant> m_values;
};
