/*
 * Runs the server's life cycle. The constructor opens the log with default settings, registers the
 * built parts with the service starter and arms a short timer, so start-up happens only once the
 * event loop runs. The timer waits for the database connection settings, a valid schema and the
 * stored settings, retrying every half second. Then startApp reopens the log by the stored
 * settings, initializes shared toolkits, and starts the services, the HL7 manager and the event
 * manager before announcing the server running. The destructor's stopApp takes these down again,
 * and m_appMutex keeps a start and a stop from overlapping.
 */
#include "app/PacsServerApplication.h"

#include "app/DCMTKManager.h"
#include "app/PACSServicesStarter.h"
#include "app/StartupParts.h"
#include "app/TemporaryFolder.h"
#include "core/DatabaseConnectionPool.h"
#include "core/DatabaseSettings.h"
#include "core/Log.h"
#include "core/SchemaValidator.h"
#include "core/TablesDAO.h"
#include "core/Version.h"
#include "database/DAOFacade.h"
#include "database/sql/SharedCount.h"
#include "settings/FontSettings.h"
#include "settings/HL7Settings.h"
#include "settings/LogingSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsLoader.h"
#include "settings/Validator.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator64>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTimerEvent>
#include <QtConcurrent>

#include <openssl/ssl.h>

namespace {
const QString asterisks = QStringLiteral("*************************************************************");
// The first tick only moves start-up into the event loop; a failed step waits longer before it is
// tried again.
const int firstTickMs = 10;
const int retryTickMs = 500;

// 300000 ms plus a uniform part below 1200000 ms, drawn once.
int aeTitleCacheRefreshInterval()
{
    // The 32-bit draw is widened so the product cannot overflow. Multiplying by 1200000 and
    // shifting right by 32 scales r from [0, 2^32) into [0, 1200000). For r = 2^31 the result is
    // 300000 + 600000 = 900000 ms, and every interval lies between 5 and just under 25 minutes.
    const quint64 r = static_cast<quint32>(QRandomGenerator64::global()->generate());
    return 300000 + static_cast<int>((r * 1200000) >> 32);
}
} // namespace

PacsServerApplication::PacsServerApplication(int& argc, char** argv, const QString& key)
    : SingleApplication(argc, argv, key)
{
    setApplicationName(QStringLiteral("Quarvine DICOM Server (PACS)"));
    setOrganizationName(QStringLiteral("Quarvine"));
    setApplicationVersion(Version::text());
    // Relative paths resolve against the executable's folder from here on, whatever folder it was
    // launched from.
    QDir::setCurrent(applicationDirPath());

    // Logging starts with the built-in defaults because the stored settings are read from the
    // database only later, in startApp.
    initLoger(LogingSettings::defaultLogLevel(), LogingSettings::defaultLogDir(), LogingSettings::defaultMaxFileSize(),
              LogingSettings::defaultMaxFileCount());
    Log::info(asterisks);
    Log::info(QStringLiteral("********************** Server started ***********************"));
    Log::info(QStringLiteral("Application version:") + Version::text());

    // Every built area registers its services here, before startAllServices looks up the
    // factories.
    registerBuiltParts(PACSServicesStarter::getInstance());
    // A timer event is delivered only by the running event loop, so the database checks run after
    // construction returns. The stored id lets timerEvent ignore other timers.
    m_startTimerId = startTimer(firstTickMs, Qt::CoarseTimer);
}

PacsServerApplication::~PacsServerApplication()
{
    Log::info(QStringLiteral("Shutting down the server"));
    // Destroying the application object is what runs the whole stop sequence.
    stopApp();
}

void PacsServerApplication::initLoger(const QString& level, const QString& dir, qint64 maxFileSize, int maxFileCount)
{
    const QFileInfo info(dir);
    const QString absolute = info.absoluteFilePath();
    // The folder comes from a setting, and old log files are deleted in it.
    if (Validator::isSystemProtectedPath(info.exists() ? info.canonicalFilePath() : absolute)) {
        Log::error(QStringLiteral("Error path to log directory: \"") + absolute
                   + QStringLiteral("\". App cannot write to this path. Change here."));
        return;
    }
    // A missing folder is created; an existing one must be a writable directory. On either error
    // the log already open stays as it is.
    if (!info.exists()) {
        QDir().mkpath(absolute);
    } else if (!info.isDir() || !info.isWritable()) {
        Log::error(QStringLiteral("Error path to log directory: \"") + absolute
                   + QStringLiteral("\". App cannot write to this path. Change here."));
        return;
    }

    const Log::LogLevel newLevel = Log::levelFromString(level);
    // Reopening is skipped when level, folder, size and count all match. So when startApp passes
    // stored values equal to the defaults, the same file keeps being written.
    if (newLevel == Log::level() && QFileInfo(Log::currentFilePath()).absolutePath() == absolute
        && maxFileSize == Log::maxFileSize() && maxFileCount == Log::maxFilesCount()) {
        Log::trace(QStringLiteral("Logging parameters have not changed. Not need restart Log subsystem."));
        return;
    }

    // The old file is closed before the new limits are set. A negative count is clamped to 0
    // before it becomes unsigned.
    Log::close();
    Log::setForceConsoleOutput(true);
    Log::setLevel(newLevel);
    Log::setMaxFileSize(maxFileSize);
    Log::setMaxFilesCount(static_cast<unsigned>(qMax(0, maxFileCount)), true);
    if (Log::open(absolute + QStringLiteral("/dicom_server_%1.log"), QStringLiteral("yyyy-MM-dd"))) {
        Log::trace(QStringLiteral("Current log file: ") + Log::currentFilePath());
        return;
    }
    // On failure the banner is framed by a row of asterisks exactly as long as the banner itself.
    const QString banner = QStringLiteral("***** PACS Quarvine ") + Version::text() + QStringLiteral(" startup error *****");
    Log::error(QString());
    Log::error(QString(banner.size(), '*'));
    Log::error(banner);
    Log::error(QStringLiteral("Open log file failed: %1").arg(absolute));
}

void PacsServerApplication::timerEvent(QTimerEvent* event)
{
    // Only the start timer is handled, and it is killed at once so each arming runs start-up at
    // most once.
    if (event->timerId() != m_startTimerId)
        return;
    killTimer(m_startTimerId);
    m_startTimerId = 0;

    // Without connection parameters nothing is re-armed, and the server stays idle until it is
    // restarted.
    if (!DatabaseSettings::instance()->settingsIsLoaded()) {
        Log::error(QStringLiteral("Database connection parameters are not specified. Please specify them and restart "
                                  "the service."));
        return;
    }
    if (!SchemaValidator::isSchemaValid(nullptr) || !SettingsLoader::load()) {
        // Start-up keeps retrying every 500 ms until the schema validates and the settings load.
        m_startTimerId = startTimer(retryTickMs, Qt::CoarseTimer);
        return;
    }
    startApp();
}

bool PacsServerApplication::startApp()
{
    // Held for the whole start, so stopApp cannot run in the middle of it.
    QMutexLocker locker(&m_appMutex);
    LogingSettings* logging = LogingSettings::instance();
    // These two lines still go to the log opened with the defaults and name where the next one
    // will be.
    Log::info(QStringLiteral("Settings loaded from DB. Next log writing at path: ") + logging->getLogDir());
    Log::info(QStringLiteral("*****************this is log session is end******************"));

    // A stored size or count of 0 or less (or a text that is no number)
    // would stop the log from writing any file, or prune every file.
    qint64 maxFileSize = logging->getLogMaxFileSize();
    int maxFileCount = logging->getLogMaxFileCount();
    if (maxFileSize <= 0) {
        Log::warning(QStringLiteral("Stored log file size is not usable; the log keeps %1 bytes per file")
                         .arg(LogingSettings::defaultMaxFileSize()));
        maxFileSize = LogingSettings::defaultMaxFileSize();
    }
    if (maxFileCount <= 0) {
        Log::warning(QStringLiteral("Stored log file count is not usable; the log keeps %1 files")
                         .arg(LogingSettings::defaultMaxFileCount()));
        maxFileCount = LogingSettings::defaultMaxFileCount();
    }
    // initLoger restarts the log only when something differs from what is open.
    initLoger(logging->getLogLevel(), logging->getLogDir(), maxFileSize, maxFileCount);
    Log::info(asterisks);
    Log::info(QStringLiteral("******* Server started (settings is loaded from DB) *********"));
    Log::info(QStringLiteral("Application version:") + Version::text());

    // initialize runs before the services start, so the temporary folder, codecs and database wait
    // limit are in place when the first listener binds.
    const bool initialized = initialize();
    PACSServicesStarter::getInstance()->startAllServices();
    // hl7Starting is true only when a manager is created now. An existing manager, or a build
    // without HL7, leaves it false and the server is announced at once below; otherwise the
    // manager's listenersStarted triggers announceRunning later.
    const bool hl7Starting = !m_hl7Manager && startHl7Manager();

    StartupParts& parts = startupParts();
    if (parts.startEventManager)
        parts.startEventManager();
    else
        Log::warning(QStringLiteral("Event manager is not available in this build and won't be started"));

    // The services' listeners have bound their ports by now; the HL7 links
    // open theirs on their own threads and report when they have.
    if (!hl7Starting)
        announceRunning();
    // The result is initialize's, which that method always sets to true.
    return initialized;
}

void PacsServerApplication::announceRunning()
{
    // Whoever waits for this line may connect to every configured port at
    // once: nothing is still opening.
    const QString mode = RegionalPacsSettings::instance()->regionalEnabled() ? QStringLiteral("subsidiary")
                                                                             : QStringLiteral("enterprise");
    Log::info(QStringLiteral("Quarvine DICOM server is running in %1 mode now").arg(mode));
    // The statistics query runs on the global pool so the main thread does not wait for the
    // database; stopApp waits for that pool before the settings are freed.
    QtConcurrent::run(QThreadPool::globalInstance(), &PacsServerApplication::logStatistics);
}

bool PacsServerApplication::startHl7Manager()
{
    StartupParts& parts = startupParts();
    if (!parts.createHl7Manager) {
        Log::warning(QStringLiteral("HL7 service is not available in this build and won't be started"));
        return false;
    }
    m_hl7Manager = parts.createHl7Manager();
    // Connected before the thread starts so the manager's report cannot be missed. Queued, so
    // announceRunning runs on the main thread.
    connect(m_hl7Manager, SIGNAL(listenersStarted()), this, SLOT(announceRunning()), Qt::QueuedConnection);
    QThread* thread = new QThread();
    thread->setObjectName(QStringLiteral("HL7v2"));
    // The manager moves before its thread starts. The queued connection to started makes
    // reconfigureWorkers the first thing run on the HL7 thread.
    m_hl7Manager->moveToThread(thread);
    connect(thread, SIGNAL(started()), m_hl7Manager, SLOT(reconfigureWorkers()), Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
    // Every later change of the HL7 settings reconfigures the workers on that thread.
    connect(HL7Settings::instance(), SIGNAL(changed()), m_hl7Manager, SLOT(reconfigureWorkers()),
            Qt::QueuedConnection);
    connect(this, SIGNAL(stopAll()), m_hl7Manager, SLOT(stopAll()), Qt::QueuedConnection);
    // Direct, so the thread's loop quits as soon as the manager is deleted there, which lets
    // stopApp's wait return.
    connect(m_hl7Manager, SIGNAL(destroyed()), thread, SLOT(quit()), Qt::DirectConnection);
    return true;
}

void PacsServerApplication::clearTemporaryFolder()
{
    const QString folder = ServicesSettings::instance()->tmpFolder();
    const bool isDefault = folder == ServicesSettings::defaultTmpFolder();

    QString reason;
    QString subfolder;
    TemporaryFolder::Outcome outcome = TemporaryFolder::Outcome::Refused;
    QVector<DicomStorageDevice*> devices;
    if (DAOFacade::getStorageDevices(devices)) {
        QStringList storageRoots;
        for (DicomStorageDevice* device : devices)
            storageRoots << device->getStoragePath();
        // Both the configured log folder and the folder of the open log file are passed, since the
        // open file may still be in the start-up default folder.
        QStringList logFolders{LogingSettings::instance()->getLogDir()};
        if (!Log::currentFilePath().isEmpty())
            logFolders << QFileInfo(Log::currentFilePath()).absolutePath();
        outcome = TemporaryFolder::prepare(folder, isDefault, storageRoots, logFolders, reason, subfolder);
    } else {
        // Without the storage folders an overlap cannot be ruled out, and
        // emptying a storage folder would lose images.
        reason = QStringLiteral("the storage folders could not be read from the database");
    }
    // The device objects belong to this method and are deleted whether or not the query succeeded.
    qDeleteAll(devices);
    // The work subfolder is set on every outcome, including an empty name when the database could
    // not be read.
    ServicesSettings::setWorkSubfolder(subfolder);

    switch (outcome) {
    case TemporaryFolder::Outcome::Emptied:
        Log::debug(QStringLiteral("Temporary folder \"%1\": this process works in \"%2\"").arg(folder, subfolder));
        break;
    case TemporaryFolder::Outcome::NotEmptied:
        LOG_ERROR(LogRanks::root, -1) << "The temporary folder \"" << folder << "\" is not emptied: " << reason;
        break;
    case TemporaryFolder::Outcome::Refused:
        LOG_ERROR(LogRanks::root, -1) << "The temporary folder \"" << folder << "\" is refused: " << reason
                                      << ". Nothing in it was deleted. Choose a folder of the server's own in "
                                         "\"dicom/temporary_folder\"";
        break;
    }
}

bool PacsServerApplication::initialize()
{
    DatabaseSettings::instance();
    ServicesSettings* services = ServicesSettings::instance();
    StartupParts& parts = startupParts();
    // The database wait limit is applied now and again on every change of the services settings.
    const auto applyDatabaseWait = [services] {
        DatabaseConnectionPool::getInstance()->setWaitLimitMs(services->databaseConnectionWaitMs());
    };
    applyDatabaseWait();

    clearTemporaryFolder();
    // Runs on the global pool; stopApp's waitForDone also waits for it.
    if (parts.collectUnremovedItems)
        QtConcurrent::run(QThreadPool::globalInstance(), parts.collectUnremovedItems);
    DCMTKManager::registerCodecs();

    // m_initialized limits the settings connection, the resources, the notification senders, the
    // TLS library start and the AE-title timer to the first call. The steps outside this block run
    // on every call.
    if (!m_initialized) {
        connect(services, &BaseSettings::changed, this, applyDatabaseWait);
        qInitResources_Certificate();
        if (parts.registerNotifySenders)
            parts.registerNotifySenders();
        else
            Log::warning(QStringLiteral("Notification senders are not available in this build"));
        OPENSSL_init_ssl(0, nullptr);
        if (parts.updateAeTitleCache) {
            m_aeTitleCacheTimer = new QTimer(this);
            m_aeTitleCacheTimer->setInterval(aeTitleCacheRefreshInterval());
            // Fires every 5 to 25 minutes, with the interval drawn once when the timer is created.
            connect(m_aeTitleCacheTimer, &QTimer::timeout, this, [] { startupParts().updateAeTitleCache(); });
            m_aeTitleCacheTimer->start();
        }
        m_initialized = true;
    }

    if (parts.createStorePipeline)
        parts.createStorePipeline();
    // The cache is also filled at once, not only after the first interval.
    if (parts.updateAeTitleCache)
        parts.updateAeTitleCache();
    else
        Log::warning(QStringLiteral("AE-title cache is not available in this build"));
    return true;
}

QString PacsServerApplication::statisticsLine(qint64 studies, qint64 series, qint64 objects,
                                              qint64 requestedProcedures, qint64 scheduledSteps, qint64 performedSteps)
{
    // Six counts in base 36, separated by spaces. For example, 100 studies is written as 2s (2 ×
    // 36 + 28).
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(studies, 0, 36)
        .arg(series, 0, 36)
        .arg(objects, 0, 36)
        .arg(requestedProcedures, 0, 36)
        .arg(scheduledSteps, 0, 36)
        .arg(performedSteps, 0, 36);
}

void PacsServerApplication::logStatistics()
{
    // Counts start at 0, so any the query leaves unset are logged as 0; this runs on a pool
    // thread.
    qint64 counts[6] = {0, 0, 0, 0, 0, 0};
    TablesDAO::getStatistic(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], nullptr);
    Log::info(statisticsLine(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]));
}

void PacsServerApplication::stopApp()
{
    // Held for the whole stop, so it cannot interleave with startApp.
    QMutexLocker locker(&m_appMutex);
    StartupParts& parts = startupParts();
    // Outgoing associations are aborted before anything else is taken down.
    if (parts.abortOutgoingAssociations)
        parts.abortOutgoingAssociations();

    QThread* hl7Thread = nullptr;
    if (m_hl7Manager) {
        // The manager deletes itself on its own thread once it reports finished, and its destroyed
        // signal then quits the thread. The pointer is cleared so a later stop does not repeat
        // this, and the thread is kept for the wait below.
        connect(m_hl7Manager, SIGNAL(finished()), m_hl7Manager, SLOT(deleteLater()));
        hl7Thread = m_hl7Manager->thread();
        m_hl7Manager = nullptr;
    }
    // Queued to the HL7 manager, which stops on its own thread while the services are stopped
    // here.
    emit stopAll();

    PACSServicesStarter::getInstance()->stopAllServices();
    if (parts.endSessions)
        parts.endSessions();
    // Codecs are removed only after every service is stopped and the sessions are ended.
    DCMTKManager::cleanupCodecs();
    if (parts.freeStorePipeline)
        parts.freeStorePipeline();
    if (parts.freeEventManager)
        parts.freeEventManager();
    // The wait returns once the manager is deleted and its thread has quit. The thread has no
    // parent, so it is deleted here.
    if (hl7Thread) {
        hl7Thread->wait();
        delete hl7Thread;
    }
    if (m_aeTitleCacheTimer)
        m_aeTitleCacheTimer->stop();

    // The one-time tasks of the global pool (statistics, garbage collector)
    // and the lists' counts begun ahead of their pages may still read
    // settings or the database; the groups go only after them.
    QThreadPool::globalInstance()->waitForDone();
    SharedCount::awaitBegunCounts();
    SettingsLoader::freeSettings();
}
