#pragma once

#include "hl7/model/Segment.h"
#include "hl7/model/types/CE.h"
#include "hl7/model/types/CX.h"
#include "hl7/model/types/XPN.h"

#include <QDateTime>

#include <map>
#include <memory>

namespace hl7 {

enum class PatientSex : int { F = 0, M = 1, O = 2, U = 3, A = 4, N = 5, NotGiven = 6 };
QString toString(PatientSex sex);

// Patient identification: identifiers, names, birth, sex and military
// status; fields from PID-9 on are kept raw.
class PID : public Segment
{
public:
    PID();

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;

    virtual bool parseSex(const QString& text) = 0;
    virtual std::shared_ptr<types::XPN> createFio() const = 0;
    virtual std::shared_ptr<types::CX> createID() const = 0;
    virtual int maxFields() const = 0;
    virtual std::shared_ptr<types::CX> currentID() const = 0;
    virtual QString toDicomName() const = 0;

    QDateTime dateBirth() const { return m_birthDateTime; }
    PatientSex sex() const { return m_patientSex; }
    std::shared_ptr<types::CE> military() const { return m_militaryStatus; }

protected:
    // The sex of PID-8 among the first `letters` of F, M, O, U, A, N; the
    // empty text is "not given".
    bool readSex(const QString& text, int letters);
    // The name the worklist uses: the first legal name (type empty or "L"),
    // else the last one; null without names.
    std::shared_ptr<types::XPN> legalName() const;
    static QString dicomName(const QString& familyPart, const types::XPN& name);

    int m_setId = 0;
    QDateTime m_birthDateTime;
    // A PID without PID-8 says nothing about the sex; writing it back must
    // not invent "U".
    PatientSex m_patientSex = PatientSex::NotGiven;
    std::map<int, std::vector<Field>> m_otherFields;
    std::shared_ptr<types::CX> m_patientId;
    std::vector<std::shared_ptr<types::CX>> m_identifiers;
    std::vector<std::shared_ptr<types::XPN>> m_names;
    std::shared_ptr<types::XPN> m_mothersMaidenName;
    std::shared_ptr<types::CE> m_militaryStatus;
};

} // namespace hl7
