#include "dicom/store/AdvanceLookup.h"

#include "dicom/store/StoringInstances.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QThreadPool>


namespace {

// A data set whose UIDs are not in its first few parts is rare: the full
// look-up after the reception serves it.
constexpr int maxAttempts = 3;

// Parsing stops at the first element after the Series Instance UID, so the
// three UIDs before it have been read whole when the parse succeeds.
const DcmTagKey afterSeriesUid(0x0020, 0x000F);

// Associations past this many at once look up after the reception.
constexpr int maxHelpers = 32;

// Values longer than this are left unread: only UIDs are wanted.
constexpr Uint32 maxValueLength = 256;

QString uid(DcmItem* item, const DcmTagKey& tag)
{
    OFString value;
    if (!item || item->findAndGetOFStringArray(tag, value).bad())
        return QString();
    return QString::fromLatin1(value.c_str()).trimmed();
}

// Threads kept for the look-ups: starting a thread for each instance costs
// more than the round trip it saves. Never destroyed, so that no look-up
// outlives its pool at exit; every look-up is waited for by its owner.
QThreadPool* helpers()
{
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(maxHelpers);
        return threads;
    }();
    return pool;
}

} // namespace

AdvanceLookup::~AdvanceLookup()
{
    if (m_done.valid())
        m_done.wait();
}

bool AdvanceLookup::tryStart(const QString& path)
{
    if (m_done.valid() || m_attempts >= maxAttempts || path.isEmpty())
        return false;
    ++m_attempts;

    DcmFileFormat file;
    if (file.loadFileUntilTag(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, maxValueLength,
                              ERM_autoDetect, afterSeriesUid)
            .bad())
        return false;
    DcmDataset* dataset = file.getDataset();
    m_studyUid = uid(dataset, DCM_StudyInstanceUID);
    m_seriesUid = uid(dataset, DCM_SeriesInstanceUID);
    m_sopInstanceUid = uid(dataset, DCM_SOPInstanceUID);
    if (m_studyUid.isEmpty() || m_seriesUid.isEmpty() || m_sopInstanceUid.isEmpty())
        return false;

    m_claim = StoringInstances::tryClaim(m_sopInstanceUid);
    if (!m_claim)
        return false;
    auto promise = std::make_shared<std::promise<bool>>();
    m_done = promise->get_future();
    const bool running = helpers()->tryStart([this, promise] {
        promise->set_value(ArchiveLookup::read(m_studyUid, m_seriesUid, m_sopInstanceUid, m_found));
    });
    if (!running) {
        // Every helper is busy: the look-up after the reception serves.
        m_done = std::future<bool>();
        m_claim.reset();
        return false;
    }
    return true;
}

bool AdvanceLookup::take(const QString& studyUid, const QString& seriesUid, const QString& sopInstanceUid,
                         ArchiveLookup& found, std::shared_ptr<void>& claim)
{
    if (!m_done.valid())
        return false;
    const bool read = m_done.get();
    if (!read || studyUid != m_studyUid || seriesUid != m_seriesUid || sopInstanceUid != m_sopInstanceUid) {
        m_claim.reset();
        return false;
    }
    found = std::move(m_found);
    claim = std::move(m_claim);
    return true;
}
