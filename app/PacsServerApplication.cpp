#include "app/PacsServerApplication.h"

#include "core/DatabaseSettings.h"
#include "core/Log.h"
#include "core/SchemaValidator.h"
#include "core/Version.h"

#include <QDir>
#include <QFileInfo>
#include <QTimerEvent>

namespace {
const QString asterisks = QStringLiteral("*************************************************************");
}

PacsServerApplication::PacsServerApplication(int& argc, char** argv, const QString& key)
    : SingleApplication(argc, argv, key)
{
    setApplicationName(QStringLiteral("Quarvine DICOM Server (PACS)"));
    setOrganizationName(QStringLiteral("Quarvine"));
    setApplicationVersion(Version::text());
    QDir::setCurrent(applicationDirPath());

    initLoger(defaultLogLevel(), defaultLogDir(), defaultMaxFileSize(), defaultMaxFileCount());
    Log::info(asterisks);
    Log::info(QStringLiteral("********************** Server started ***********************"));
    Log::info(QStringLiteral("Application version:") + Version::text());

    m_startTimerId = startTimer(10);
}

PacsServerApplication::~PacsServerApplication()
{
    Log::info(QStringLiteral("Shutting down the server"));
    stopApp();
}

QString PacsServerApplication::defaultLogDir()
{
    return Log::defaultDirectory();
}

void PacsServerApplication::initLoger(const QString& level, const QString& dir, qint64 maxFileSize, int maxFileCount)
{
    const QFileInfo info(dir);
    const QString absolute = info.absoluteFilePath();
    if (!info.exists()) {
        QDir().mkpath(absolute);
    } else if (!info.isDir() || !info.isWritable()) {
        Log::error(QStringLiteral("Error path to log directory: \"") + absolute
                   + QStringLiteral("\". App cannot write to this path. Change here."));
        return;
    }

    const Log::LogLevel newLevel = Log::levelFromString(level);
    if (newLevel == Log::level() && QFileInfo(Log::currentFilePath()).absolutePath() == absolute
        && maxFileSize == Log::maxFileSize() && maxFileCount == Log::maxFilesCount()) {
        Log::trace(QStringLiteral("Logging parameters have not changed. Not need restart Log subsystem."));
        return;
    }

    Log::close();
    Log::setForceConsoleOutput(true);
    Log::setLevel(newLevel);
    Log::setMaxFileSize(maxFileSize);
    Log::setMaxFilesCount(static_cast<unsigned>(qMax(0, maxFileCount)), true);
    if (Log::open(absolute + QStringLiteral("/dicom_server_%1.log"), QStringLiteral("yyyy-MM-dd"))) {
        Log::trace(QStringLiteral("Current log file: ") + Log::currentFilePath());
        return;
    }
    const QString banner = QStringLiteral("***** PACS Quarvine ") + Version::text() + QStringLiteral(" startup error *****");
    Log::error(QString());
    Log::error(QString(banner.size(), '*'));
    Log::error(banner);
    Log::error(QStringLiteral("Open log file failed: %1").arg(absolute));
}

void PacsServerApplication::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_startTimerId)
        return;
    killTimer(m_startTimerId);
    m_startTimerId = 0;

    if (!DatabaseSettings::instance()->settingsIsLoaded()) {
        Log::error(QStringLiteral("Database connection parameters are not specified. Please specify them and restart "
                                  "the service."));
        return;
    }
    if (!SchemaValidator::isSchemaValid(nullptr)) {
        m_startTimerId = startTimer(500);
        return;
    }
    startApp();
}

bool PacsServerApplication::startApp()
{
    QMutexLocker locker(&m_appMutex);
    Log::info(QStringLiteral("Database schema is valid"));
    return initialize();
}

bool PacsServerApplication::initialize()
{
    m_initialized = true;
    return true;
}

void PacsServerApplication::stopApp()
{
    QMutexLocker locker(&m_appMutex);
}
