/*
 * Fixed source tags that each log line shows after its level, such as "[INFO] Storage Module:". As
 * const namespace-scope QStrings in a header, each translation unit that includes them holds its
 * own copies.
 */
#pragma once

#include <QString>

// Source tags of log lines.
namespace LogRanks {
const QString root = QStringLiteral("Main");
const QString dicomCore = QStringLiteral("DICOMCore Module");
const QString http = QStringLiteral("HTTP Module");
const QString wado = QStringLiteral("WADO Module");
const QString storage = QStringLiteral("Storage Module");
const QString mwlService = QStringLiteral("MWLService Module");
const QString uwlService = QStringLiteral("UWLService Module");
const QString resourceService = QStringLiteral("Resource Module");
const QString storeService = QStringLiteral("StoreService Module");
const QString serverCore = QStringLiteral("ServerCore Module");
const QString notifications = QStringLiteral("Notifications Module");
const QString exchangeService = QStringLiteral("Exchange Module");
} // namespace LogRanks
