#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

// Kind of a known remote application entity.
enum AETitleType { DICOM_PEER = 1, WEB_CLIENT = 2 };

// A known remote application entity: one row of AE_TITLES, or the upstream
// archive as its settings describe it. Plain value, copied freely.
struct AETitle
{
    // Rights bits.
    enum Rights { RightFind = 1, RightGetMove = 2, RightStore = 4, RightMwl = 8 };

    AETitle() = default;
    // A preferred transfer syntax of exactly "As it is" means "send as stored"
    // and is kept as the empty text.
    AETitle(int id, const QString& aeTitle, const QString& address, int port, bool useTlsPort, int rights,
            AETitleType type, const QString& preferredTransferSyntax, const QString& description,
            const QString& certificateFileName);

    QString aeTitle;
    QString description;
    QString preferredTransferSyntax;
    QString address;
    QString certificateFileName;
    int port = 0;
    int id = -1;
    int rights = 0;
    bool useTlsPort = false;
    AETitleType type = DICOM_PEER;
    // Certificate contents; never stored in AE_TITLES.
    QByteArray certificate;
};

Q_DECLARE_METATYPE(AETitle)
Q_DECLARE_METATYPE(QSharedPointer<AETitle>)
