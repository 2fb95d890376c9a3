/*
 * Declares PV1. Subclasses supply the XCN and CX factories and the patient classes that parse
 * accepts, while the base holds the parsed members and the kept raw fields that encode writes
 * back.
 */
#pragma once

#include "hl7/model/Segment.h"
#include "hl7/model/types/CX.h"
#include "hl7/model/types/XCN.h"

#include <QSet>
#include <QStringList>

#include <map>
#include <memory>

namespace hl7 {

// Patient visit: class, referring doctors, ambulatory statuses and visit
// number; every other field is kept raw.
class PV1 : public Segment
{
public:
    PV1();

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;
    virtual std::shared_ptr<types::XCN> createXCN() const = 0;
    virtual std::shared_ptr<types::CX> createID() const = 0;
    // Consulted for PV1-2 on every parse, including an empty class.
    virtual QSet<QString> validClass() const = 0;

    QStringList ambulatoryStatuses() const { return m_ambulatoryStatusCodes; }
    std::vector<std::shared_ptr<types::XCN>> referringDoctor() const { return m_referringDoctors; }
    std::shared_ptr<types::CX> admissionID() const { return m_admissionId; }

private:
    int m_setId = 0;
    QStringList m_ambulatoryStatusCodes;
    std::vector<std::shared_ptr<types::XCN>> m_referringDoctors;
    // Null unless PV1-19 had a repetition.
    std::shared_ptr<types::CX> m_admissionId;
    std::map<int, std::vector<Field>> m_otherFields;
    QString m_patientClass;
};

} // namespace hl7
