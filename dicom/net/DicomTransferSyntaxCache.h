#pragma once

#include <QJsonArray>
#include <QString>
#include <QVector>

// The transfer syntaxes the archive offers wherever a user or an AE title may
// choose one, shown by the toolkit's names, plus the choice "As it is" (no
// conversion). Immutable after construction; safe on any thread.
class DicomTransferSyntaxCache
{
public:
    static DicomTransferSyntaxCache* getInstance();

    // The display name of an offered UID; "As it is" for anything else.
    QString getTransferSyntaxName(const QString& uid) const;
    // The UID of an offered syntax given by display name or UID (exact);
    // empty otherwise, "As it is" included.
    QString getTransferSyntaxUID(const QString& nameOrUid) const;
    QVector<QString> getAvailableSyntaxes() const;
    // "As it is" first, then the display names in table order.
    QJsonArray getAvailableSyntaxesInJson() const;

private:
    DicomTransferSyntaxCache();
    QVector<QString> m_syntaxes;
};

extern const QString asItIsTransferSyntax;
