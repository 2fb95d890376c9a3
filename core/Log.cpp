/*
 * Formats log lines into a fixed layout, echoes them to stdout or stderr, and appends them to a
 * file whose name comes from a path mask with a timestamp in place of "%1". LogStream gathers a
 * message piece by piece and hands it to logMessage() when it is destroyed. Nothing reaches a file
 * until open() with masks has run, because that call sets m_initIsOk and opens the first file.
 * When a line would make the file reach the size limit, openNext() starts a new file and prunes
 * old ones. A recursive file lock guards the file; the console mutex guards the echo.
 */
#include "core/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

// These start-up values are shared by every thread. At TRACE no level is filtered, and a files
// count of 0 turns pruning off. The console echo is on by default.
Log::LogLevel Log::m_level = Log::TRACE;
qint64 Log::m_maxFileSize = 10485760;
unsigned Log::m_maxFilesCount = 0;
bool Log::m_forceConsoleOutput = true;
bool Log::m_initIsOk = false;
std::unique_ptr<QFile> Log::m_logFile;
QString Log::m_filePathMask = QStringLiteral("log-%1.log");
QString Log::m_fileDateTimeMask = QStringLiteral("yyyy-MM-dd-hh-mm-ss");
QMutex Log::m_mutexConsole;

namespace {

// Recursive because open() calls openNext(), which calls close().
QRecursiveMutex& mutexFile()
{
    // A function-local static, built on first use.
    static QRecursiveMutex mutex;
    return mutex;
}

// Indexed by LogLevel, so the order here must match the enum's values 0 to 5.
const char* const levelTexts[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

} // namespace

// The pointer's value in lower-case hexadecimal without a prefix; for example, 0x7f3a gives
// "7f3a".
QString qtThreadIdToString(void* id)
{
    return QString::number(reinterpret_cast<quintptr>(id), 16);
}

// ---------------------------------------------------------------- LogStream

Log::LogStream::LogStream(bool console, LogLevel level, const char* file, int line, qint64 sid,
                          const QString& source)
    : m_console(console), m_level(level), m_line(line), m_file(file), m_sid(sid), m_source(source)
{
}

Log::LogStream::~LogStream()
{
    // A stream that received no text, or only empty text, writes no line at all.
    if (m_text.isEmpty())
        return;
    // The console echo follows the flag as it stands when the stream is destroyed.
    Log::logMessage(m_level, m_file, m_line, m_text, m_sid, m_source, Log::forceConsoleOutput());
}

Log::LogStream& Log::LogStream::operator<<(const char* text)
{
    // A null pointer adds nothing.
    if (text)
        m_text += QString::fromUtf8(text);
    return *this;
}

Log::LogStream& Log::LogStream::operator<<(char c)
{
    // The byte is taken as Latin-1, so a byte above 127 is not decoded as part of a UTF-8
    // sequence.
    m_text += QChar::fromLatin1(c);
    return *this;
}

Log::LogStream& Log::LogStream::operator<<(bool value)
{
    m_text += value ? QStringLiteral("true") : QStringLiteral("false");
    return *this;
}

Log::LogStream& Log::LogStream::operator<<(void* pointer)
{
    m_text += qtThreadIdToString(pointer);
    return *this;
}

Log::LogStream& Log::LogStream::operator<<(const QString& text)
{
    m_text += text;
    return *this;
}

Log::LogStream& Log::LogStream::operator<<(const QByteArray& text)
{
    m_text += QString::fromUtf8(text);
    return *this;
}

Log::LogStream& Log::LogStream::operator<<(double value)
{
    // QString::number's default shortest form with six significant digits; for example, 3.14159265
    // gives "3.14159".
    m_text += QString::number(value);
    return *this;
}

// ------------------------------------------------------------ configuration

bool Log::open(const QString& filePathMask, const QString& dateTimeMask)
{
    QMutexLocker locker(&mutexFile());
    open();

    QString mask = QDir::fromNativeSeparators(filePathMask);
    // Without "%1", "_%1" goes before the extension, or at the end when there is none. For
    // example, "logs/server.log" becomes "logs/server_%1.log", and "my.dir/server" becomes
    // "my.dir/server_%1" because its last dot comes before its last slash.
    if (!mask.contains(QLatin1String("%1"))) {
        const int slash = mask.lastIndexOf('/');
        const int dot = mask.lastIndexOf('.');
        if (dot > slash)
            mask.insert(dot, QLatin1String("_%1"));
        else
            mask.append(QLatin1String("_%1"));
    }
    const int slash = mask.lastIndexOf('/');
    if (slash >= 0) {
        // A relative directory is resolved against the current directory and created with its
        // parents. On failure the old masks are kept, but the message handler is already
        // installed.
        const QString dir = QDir(QDir::currentPath()).absoluteFilePath(mask.left(slash));
        if (!QDir().mkpath(dir))
            return false;
    }
    m_filePathMask = mask;
    m_fileDateTimeMask = dateTimeMask;
    // The masks change only after the directory exists.
    return openNext();
}

void Log::open()
{
    if (m_initIsOk)
        return;
    // From here on, Qt's own qDebug, qWarning and similar output goes through messageHandler.
    // m_initIsOk keeps this from happening more than once.
    qInstallMessageHandler(messageHandler);
    m_initIsOk = true;
}

void Log::close()
{
    QMutexLocker locker(&mutexFile());
    // After this, logMessage finds no file and writes lines only to the console.
    if (m_logFile) {
        m_logFile->close();
        m_logFile.reset();
    }
}

bool Log::openNext()
{
    QMutexLocker locker(&mutexFile());
    close();
    // Two openings within the same second give the same name, and Append mode then continues that
    // file.
    const QString name = QString(m_filePathMask).replace(
        QLatin1String("%1"), QDateTime::currentDateTime().toString(m_fileDateTimeMask));
    auto file = std::make_unique<QFile>(name);
    if (file->open(QIODevice::Append | QIODevice::Text)) {
        m_logFile = std::move(file);
        // Pruning runs after the new file exists, so the new file counts among those kept.
        checkAndRemoveOldFiles();
        return true;
    }
    close();
    return false;
}

void Log::setLevel(LogLevel level) { m_level = level; }
Log::LogLevel Log::level() { return m_level; }

Log::LogLevel Log::levelFromString(const QString& text)
{
    for (int i = TRACE; i <= FATAL; ++i) {
        // Matching ignores case: "warn" gives WARN. A text matching no name, such as "WARNING",
        // gives INFO.
        if (text.compare(QLatin1String(levelTexts[i]), Qt::CaseInsensitive) == 0)
            return static_cast<LogLevel>(i);
    }
    return INFO;
}

QString Log::levelToString(LogLevel level)
{
    // A value outside the enum is clamped, so it reads as TRACE or FATAL.
    const int index = qBound(0, static_cast<int>(level), static_cast<int>(FATAL));
    return QLatin1String(levelTexts[index]);
}

void Log::setMaxFileSize(qint64 bytes) { m_maxFileSize = bytes; }
qint64 Log::maxFileSize() { return m_maxFileSize; }

void Log::setMaxFilesCount(unsigned count, bool removeNow)
{
    m_maxFilesCount = count;
    if (removeNow)
        checkAndRemoveOldFiles();
}

int Log::maxFilesCount() { return static_cast<int>(m_maxFilesCount); }
void Log::setForceConsoleOutput(bool on) { m_forceConsoleOutput = on; }
bool Log::forceConsoleOutput() { return m_forceConsoleOutput; }

QString Log::filePathMask()
{
    QMutexLocker locker(&mutexFile());
    return m_filePathMask;
}

QString Log::currentFilePath()
{
    QMutexLocker locker(&mutexFile());
    return m_logFile ? QFileInfo(*m_logFile).absoluteFilePath() : QString();
}

bool Log::checkAndRemoveOldFiles()
{
    // A count of 0 means no limit; nothing is listed or removed.
    if (m_maxFilesCount == 0)
        return true;
    QMutexLocker locker(&mutexFile());
    // With the mask "logs/server_%1.log", the directory is "logs" and the filter is
    // "server_*.log". A mask with no slash lists ".", and a mask whose only slash is its first
    // character lists "/".
    const QString pattern = QString(m_filePathMask).replace(QLatin1String("%1"), QLatin1String("*"));
    const int slash = pattern.lastIndexOf('/');
    const QString dirPath = slash >= 0 ? pattern.left(slash) : QStringLiteral(".");
    const QString filter = pattern.mid(slash + 1);

    QDir dir(slash == 0 ? QStringLiteral("/") : dirPath);
    // The list is sorted by name, oldest first only while the date mask sorts as time does (the
    // default one does). Files are removed from the front until no more than m_maxFilesCount
    // remain.
    QStringList files = dir.entryList({filter}, QDir::Files, QDir::Name);
    bool ok = true;
    while (static_cast<unsigned>(files.size()) > m_maxFilesCount) {
        if (!QFile::remove(dir.absoluteFilePath(files.first())))
            ok = false;
        // Each entry leaves the list even when its removal fails, so the loop always ends; the
        // failure only turns the result false.
        files.removeFirst();
    }
    return ok;
}

QString Log::defaultDirectory()
{
    // A set, non-empty variable takes precedence over the fixed directory.
    const QString overridden = qEnvironmentVariable("QUARVINE_LOG_DIR");
    return overridden.isEmpty() ? QStringLiteral("/var/log/quarvine-dicom-server") : overridden;
}

// -------------------------------------------------------------- line writer

QString Log::timeStamp(qint64 msecsSinceEpoch)
{
    // The conversion to local time (time zone and daylight saving) costs
    // more than the rest of a line, so each thread converts once per second
    // and only appends the milliseconds for the lines within it. Kept as
    // plain values: lines written while the program's statics are destroyed
    // must not meet a destroyed string.
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local char cachedPrefix[40];
    thread_local int cachedLength = 0;
    // This is floor division, so times before the epoch stay consistent. For example, -1 gives
    // second -1 and millis 999, and 1234 gives second 1 and millis 234.
    const qint64 second = msecsSinceEpoch / 1000 - (msecsSinceEpoch % 1000 < 0 ? 1 : 0);
    if (second != cachedSecond) {
        const QByteArray prefix = QDateTime::fromMSecsSinceEpoch(second * 1000)
                                      .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss."))
                                      .toLatin1();
        // Clamped to the buffer, so an over-long prefix is cut rather than overflowing.
        cachedLength = std::min(prefix.size(), static_cast<int>(sizeof(cachedPrefix)));
        std::memcpy(cachedPrefix, prefix.constData(), static_cast<size_t>(cachedLength));
        cachedSecond = second;
    }
    const int millis = static_cast<int>(msecsSinceEpoch - second * 1000);
    QString stamp = QString::fromLatin1(cachedPrefix, cachedLength);
    // Always three digits: 7 milliseconds gives "007".
    stamp += QChar(u'0' + millis / 100);
    stamp += QChar(u'0' + millis / 10 % 10);
    stamp += QChar(u'0' + millis % 10);
    return stamp;
}

bool Log::logMessage(LogLevel level, const char*, int, const QString& message, qint64 sid, const QString& source,
                     bool console)
{
    // A line below the level goes nowhere, not even to the console.
    if (level < m_level)
        return false;

    QString pattern = QStringLiteral("%1 %2 %3 [%4] %5: %6\n");
    // With sid 42 the pattern becomes "%1 %2 %3 [%4] %5: [42] %6\n", so the line reads "<stamp>
    // <pid> <thread> [INFO] Main: [42] text". A negative sid adds no bracket.
    if (sid >= 0)
        pattern.insert(pattern.indexOf(':') + 1, QStringLiteral(" [%1]").arg(sid));
    // One multi-argument substitution: a "%1" inside the message stays as it is.
    const QString line = pattern.arg(timeStamp(QDateTime::currentMSecsSinceEpoch()),
                                     QString::number(QCoreApplication::applicationPid()),
                                     qtThreadIdToString(QThread::currentThreadId()), levelToString(level), source,
                                     message);
    const QByteArray utf8 = line.toUtf8();

    // FATAL always reaches the console. ERROR and FATAL go to stderr and the rest to stdout; the
    // console mutex keeps lines from different threads from mixing.
    if (level == FATAL || console) {
        QMutexLocker locker(&m_mutexConsole);
        FILE* stream = level >= ERROR ? stderr : stdout;
        fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stream);
        fflush(stream);
    }

    if (!m_initIsOk)
        return false;
    // A line at least as long as the limit could never fit in a file, so it is dropped from the
    // file (it has still been echoed).
    if (utf8.size() >= m_maxFileSize)
        return false;

    QMutexLocker locker(&mutexFile());
    if (!m_logFile)
        return false;
    // Rotation happens when the line would reach the limit. For example, with a limit of 100, a
    // 90-byte file and a 10-byte line, 100 ≥ 100 starts a new file. openNext() takes the same
    // recursive lock again.
    if (m_logFile->size() + utf8.size() >= m_maxFileSize) {
        if (!openNext() || !m_logFile)
            return false;
    }
    m_logFile->write(utf8);
    // Flushed per line, so the file is complete up to the last line written.
    m_logFile->flush();
    return true;
}

Log::LogStream Log::logMessage(LogLevel level, const char* file, int line, qint64 sid, const QString& source,
                               bool console)
{
    // The line is written when the returned temporary is destroyed; with the LOG_ macros that is
    // at the end of the full statement.
    return LogStream(console, level, file, line, sid, source);
}

bool Log::error(const QString& message, qint64 sid, const QString& source, bool console)
{
    // The writer does not use the file and line arguments.
    return logMessage(ERROR, nullptr, -1, message, sid, source, console);
}

Log::LogStream Log::error(qint64 sid, const QString& source, bool console)
{
    return LogStream(console, ERROR, nullptr, -1, sid, source);
}

bool Log::write(LogLevel level, const QString& message, const QString& source, qint64 sid)
{
    // The echo follows m_forceConsoleOutput as it is at the time of the call.
    return logMessage(level, nullptr, 0, message, sid, source, m_forceConsoleOutput);
}

bool Log::trace(const QString& m, const QString& s, qint64 sid) { return write(TRACE, m, s, sid); }
bool Log::debug(const QString& m, const QString& s, qint64 sid) { return write(DEBUG, m, s, sid); }
bool Log::info(const QString& m, const QString& s, qint64 sid) { return write(INFO, m, s, sid); }
bool Log::warning(const QString& m, const QString& s, qint64 sid) { return write(WARN, m, s, sid); }
bool Log::error(const QString& m, const QString& s, qint64 sid) { return write(ERROR, m, s, sid); }
bool Log::fatal(const QString& m, const QString& s, qint64 sid) { return write(FATAL, m, s, sid); }

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Log::LogLevel level;
    bool console = Log::forceConsoleOutput();
    switch (type) {
    case QtDebugMsg: level = Log::DEBUG; break;
    case QtInfoMsg: level = Log::INFO; break;
    case QtWarningMsg: level = Log::WARN; break;
    case QtCriticalMsg: level = Log::ERROR; break;
    // A fatal message is always forced onto the console; Qt ends the process after the handler
    // returns.
    case QtFatalMsg: level = Log::FATAL; console = true; break;
    // Any other message type is ignored.
    default: return;
    }
    // Qt messages carry no sid and are tagged with the root source.
    Log::logMessage(level, context.file, context.line, message, -1, LogRanks::root, console);
}
