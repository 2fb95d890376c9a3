/*
 * Selects the instances a C-GET or C-MOVE covers and keeps its sub-operation counters. The archive
 * is searched by UIDs or by a database ID. With the upstream archive enabled for extended search,
 * an image-level C-FIND is also sent upstream, and the matches not held here are pulled by one
 * C-MOVE. Local records come first and upstream ones after, so one index runs across both lists.
 * m_remaining starts as the number selected by loadImages() and goes down by one in each
 * countStoreStatus() call. releaseRecords() ends the handler's use of every record and upstream
 * registration.
 */
#include "dicom/retrieve/IGetMoveHandler.h"

#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "dicom/query/FindCallbackData.h"
#include "dicom/query/FindSCU.h"
#include "dicom/retrieve/MoveSCU.h"
#include "dicom/store/RegionalPacsCMoveRequests.h"
#include "settings/RegionalPacsSettings.h"

#include <QElapsedTimer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>

namespace {

// Takes every value of the element, joined by backslashes, not just the first. Gives an empty
// string when the element is missing.
QString wholeString(DcmDataset* identifier, const DcmTagKey& tag)
{
    OFString value;
    if (identifier->findAndGetOFStringArray(tag, value).bad())
        return QString();
    return QString::fromUtf8(value.c_str());
}

bool isWarningStatus(unsigned short status)
{
    // Coercion of data elements, elements discarded, data set does not match
    // the SOP class: the instance was stored.
    return status == 0xB000 || status == 0xB006 || status == 0xB007;
}

} // namespace

IGetMoveHandler::~IGetMoveHandler() = default;

DicomObject* IGetMoveHandler::instanceAt(int index) const
{
    if (index < 0 || index >= instanceCount())
        return nullptr;
    // Example with 3 local and 2 upstream records: index 2 is m_localImages[2], and index 4 is
    // m_regionalImages[1].
    return index < m_localImages.size() ? m_localImages.at(index) : m_regionalImages.at(index - m_localImages.size());
}

QString IGetMoveHandler::filePathAt(int index) const
{
    const DicomObject* object = instanceAt(index);
    if (!object)
        return QString();
    // The same split as instanceAt(): an upstream record has no archive path, so its file is
    // looked up in the registry by its SOP instance UID.
    if (index < m_localImages.size())
        return object->getFullPath();
    return RegionalPacsCMoveRequests::getInstance()->getPath(object->getSopInstanceUid());
}

void IGetMoveHandler::countStoreStatus(unsigned short status)
{
    // Every response takes one off the remaining count, whatever its status.
    --m_remaining;
    if (status == 0x0000)
        ++m_completed;
    else if (isWarningStatus(status))
        ++m_warning;
    else
        ++m_failed;
}

// Returns false both on failure and when nothing is selected. Only the path where the search ran
// and found nothing sets m_matchedNothing, so a database error is not reported as an empty match.
bool IGetMoveHandler::loadImages(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier)
{
    // A key without a value selects nothing by itself: the request names no
    // instance at all.
    if (std::all_of(uids.cbegin(), uids.cend(), [](const QString& uid) { return uid.trimmed().isEmpty(); })) {
        Log::debug(QStringLiteral("IGetMoveHandler: Images not found"), LogRanks::dicomCore);
        return false;
    }
    // Also false, with m_matchedNothing left unset, when the database lookup itself fails.
    if (!DAOFacade::findDicomObjectsByUIDs(level, uids, m_localImages)) {
        Log::error(QStringLiteral("IGetMoveHandler: Finding images failed"), LogRanks::dicomCore);
        return false;
    }
    Log::trace(QStringLiteral("IGetMoveHandler: Request for ") + QString::number(level)
                   + QStringLiteral(" level uids: ") + uids.join(QStringLiteral(", ")),
               LogRanks::dicomCore);
    // Counted before the upstream search, which adds its own matches to this count.
    m_remaining = m_localImages.size();

    RegionalPacsSettings* regional = RegionalPacsSettings::instance();
    // Without the identifier there are no study or series UIDs to ask upstream with.
    if (regional->regionalEnabled() && regional->regionalExtSearch() && identifier) {
        searchImagesOnRegionalPacs(level, uids, identifier);
        if (!m_regionalImages.isEmpty())
            loadImagesFromRegionalPacs();
    }
    // Zero only when neither the archive nor the upstream search found anything. A failed pull
    // still leaves its instances counted.
    if (m_remaining == 0) {
        Log::debug(QStringLiteral("IGetMoveHandler: Images not found"), LogRanks::dicomCore);
        m_matchedNothing = true;
        return false;
    }
    return true;
}

// Same contract as the UID overload, with no upstream search.
bool IGetMoveHandler::loadImages(QueryRetrieveLevels level, int id)
{
    if (!DicomObjectsDAO::findByID(level, id, m_localImages)) {
        Log::warning(QStringLiteral("IGetMoveHandler: Finding images failed"), LogRanks::dicomCore);
        return false;
    }
    m_remaining = m_localImages.size();
    if (m_remaining == 0) {
        Log::warning(QStringLiteral("IGetMoveHandler: Images not found"), LogRanks::dicomCore);
        m_matchedNothing = true;
        return false;
    }
    return true;
}

void IGetMoveHandler::searchImagesOnRegionalPacs(QueryRetrieveLevels level, const QStringList& uids,
                                                 DcmDataset* identifier)
{
    QElapsedTimer timer;
    timer.start();
    Log::trace(QStringLiteral("IGetMoveHandler: Search images on the regional PACS"), LogRanks::dicomCore);
    const AETitle regional = RegionalPacsSettings::instance()->regionalAeTitle();

    const QString seriesUid = wholeString(identifier, DCM_SeriesInstanceUID);
    const QString studyUid = wholeString(identifier, DCM_StudyInstanceUID);
    // The C-FIND below is keyed by study and series, so it cannot run with neither.
    if (seriesUid.isEmpty() && studyUid.isEmpty()) {
        Log::warning(QStringLiteral("IGetMoveHandler: There are no study and series uids in the request"),
                     LogRanks::root);
        return;
    }

    FindCallbackData answers;
    answers.level = ImageLevel;
    const OFCondition condition = FindSCU(&regional).find(ImageLevel, studyUid, seriesUid, &answers);
    if (condition.bad()) {
        Log::warning(QStringLiteral("IGetMoveHandler: Error finding images on the regional PACS: ")
                         + QString::fromLocal8Bit(condition.text()),
                     LogRanks::dicomCore);
        return;
    }
    // The instance records change owner; the answers free everything else.
    const QVector<DicomObject*> found = answers.objects;
    answers.objects.clear();
    Log::trace(QStringLiteral(" IGetMoveHandler: Search images on the regional PACS time: ")
                   + QString::number(timer.elapsed()),
               LogRanks::dicomCore);

    for (DicomObject* candidate : found) {
        const QString& uid = candidate->getSopInstanceUid();
        // Held here already: sent from the archive. This retrieve has made no
        // registration for it yet, so the registry is left alone (another
        // retrieve may be waiting for the same instance).
        const bool heldLocally = std::any_of(m_localImages.cbegin(), m_localImages.cend(),
                                             [&uid](const DicomObject* local) { return local->getSopInstanceUid() == uid; });
        // At study or series level every instance of the match is wanted. At image level only the
        // requested UIDs are kept. Example: uids {A, B}, upstream finds {A, C}, A held locally: A
        // and C are both deleted.
        const bool notAskedFor = level == ImageLevel && !uids.contains(uid);
        // Each rejected record is deleted here, since this loop owns it after the transfer above.
        if (heldLocally || notAskedFor || uid.isEmpty()) {
            delete candidate;
            continue;
        }
        m_regionalImages.append(candidate);
    }
    // Added to the local count set by loadImages().
    m_remaining += m_regionalImages.size();
}

void IGetMoveHandler::loadImagesFromRegionalPacs()
{
    Log::debug(QStringLiteral("IGetMoveHandler: Retrieving images from regional pacs for C-MOVE"), LogRanks::root);
    QElapsedTimer timer;
    timer.start();

    QStringList pulled;
    for (const DicomObject* object : qAsConst(m_regionalImages)) {
        // Each instance is registered before the move is sent, so every upstream record has a
        // registration for releaseRecords() to release.
        RegionalPacsCMoveRequests::getInstance()->insertRequest(object->getSopInstanceUid());
        pulled.append(object->getSopInstanceUid());
    }

    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
    // One IMAGE-level request names all the instances, separated by the DICOM value delimiter.
    identifier.putAndInsertString(DCM_SOPInstanceUID, pulled.join(QLatin1Char('\\')).toLocal8Bit().constData());

    const AETitle regional = RegionalPacsSettings::instance()->regionalAeTitle();
    MoveSCU mover(&regional);
    const OFCondition condition = mover.move(&identifier);
    if (condition.bad()) {
        const int total = m_regionalImages.size();
        // Used for the log only: when the mover reports no failures, the whole batch is taken as
        // failed. The counters are not changed here.
        const int failed = mover.getNumberOfFailed() != 0 ? mover.getNumberOfFailed() : total;
        Log::warning(QStringLiteral("IGetMoveHandler: C-Move: Retrieving images from the regional PACS failed"),
                     LogRanks::dicomCore);
        Log::trace(QStringLiteral("IGetMoveHandler: Loading image from regional pacs via C-MOVE failed (failed %1 out of %2)")
                       .arg(failed)
                       .arg(total),
                   LogRanks::dicomCore);
    } else {
        Log::trace(QStringLiteral("IGetMoveHandler: Loading image from regional pacs via C-MOVE time: ")
                       + QString::number(timer.elapsed()),
                   LogRanks::dicomCore);
    }
}

void IGetMoveHandler::releaseRegistration(const QString& sopInstanceUid)
{
    RegionalPacsCMoveRequests* registry = RegionalPacsCMoveRequests::getInstance();
    // Read before the removal, while the registration still holds the path.
    const QString path = registry->getPath(sopInstanceUid);
    // When removeRequest() returns false, the path is stored through UnremovedPathsDAO. The ID it
    // returns is not used.
    if (!registry->removeRequest(sopInstanceUid)) {
        int id = 0;
        UnremovedPathsDAO::insert(path, id);
    }
}

void IGetMoveHandler::releaseRecords()
{
    qDeleteAll(m_localImages);
    m_localImages.clear();
    // Every upstream record was registered by the pull.
    for (DicomObject* object : qAsConst(m_regionalImages)) {
        releaseRegistration(object->getSopInstanceUid());
        delete object;
    }
    m_regionalImages.clear();
}
