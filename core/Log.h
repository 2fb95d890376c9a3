#pragma once

#include "core/LogRanks.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <type_traits>

class QFile;

// The process-wide log: one daily file, a level filter, a size limit that
// reopens the file, pruning of old files and an optional console echo.
// Lines are formatted and written synchronously on the calling thread.
//
// Locks: m_mutexConsole guards console writes; a recursive file lock guards
// the file pointer, the masks while opening and every file write. The two are
// never held together. Level, sizes and the console flag are plain values set
// at start-up and read without a lock.
class Log
{
public:
    enum LogLevel { TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERROR = 4, FATAL = 5 };

    // One message under construction; writes its line when destroyed.
    class LogStream
    {
    public:
        LogStream(bool console, LogLevel level, const char* file, int line, qint64 sid, const QString& source);
        ~LogStream();
        LogStream(LogStream&&) = default;
        LogStream(const LogStream&) = delete;
        LogStream& operator=(const LogStream&) = delete;

        LogStream& operator<<(const char* text);
        LogStream& operator<<(char c);
        LogStream& operator<<(bool value);
        LogStream& operator<<(void* pointer);
        LogStream& operator<<(const QString& text);
        LogStream& operator<<(const QByteArray& text);
        template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
        LogStream& operator<<(T value)
        {
            m_text += QString::number(value);
            return *this;
        }
        LogStream& operator<<(double value);

    private:
        bool m_console;
        LogLevel m_level;
        int m_line;
        const char* m_file;
        qint64 m_sid;
        QString m_source;
        QString m_text;
    };

    // Configuration
    static bool open(const QString& filePathMask, const QString& dateTimeMask);
    static void open();
    static void close();
    static bool openNext();
    static void setLevel(LogLevel level);
    static LogLevel level();
    static LogLevel levelFromString(const QString& text);
    static QString levelToString(LogLevel level);
    static void setMaxFileSize(qint64 bytes);
    static qint64 maxFileSize();
    static void setMaxFilesCount(unsigned count, bool removeNow);
    static int maxFilesCount();
    static void setForceConsoleOutput(bool on);
    static bool forceConsoleOutput();
    static QString filePathMask();
    static QString currentFilePath();
    static bool checkAndRemoveOldFiles();

    // The line writer: true only when the line went into the file.
    static bool logMessage(LogLevel level, const char* file, int line, const QString& message, qint64 sid,
                           const QString& source, bool console);
    static LogStream logMessage(LogLevel level, const char* file, int line, qint64 sid, const QString& source,
                                bool console);

    static bool error(const QString& message, qint64 sid, const QString& source, bool console);
    static LogStream error(qint64 sid, const QString& source, bool console);

    // One finished message at a level chosen at run time, echoed to the
    // console as the console flag says at that moment.
    static bool write(LogLevel level, const QString& message, const QString& source = LogRanks::root, qint64 sid = -1);

    // Short forms used throughout the code base: one finished message each.
    static bool trace(const QString& message, const QString& source = LogRanks::root, qint64 sid = -1);
    static bool debug(const QString& message, const QString& source = LogRanks::root, qint64 sid = -1);
    static bool info(const QString& message, const QString& source = LogRanks::root, qint64 sid = -1);
    static bool warning(const QString& message, const QString& source = LogRanks::root, qint64 sid = -1);
    static bool error(const QString& message, const QString& source = LogRanks::root, qint64 sid = -1);
    static bool fatal(const QString& message, const QString& source = LogRanks::root, qint64 sid = -1);

    // Test seam: the log directory the server uses by default can be moved
    // with QUARVINE_LOG_DIR (system tests must not write under /var/log).
    static QString defaultDirectory();
    // The local time of `msecsSinceEpoch` as a line shows it,
    // "dd.MM.yyyy hh:mm:ss.zzz".
    static QString timeStamp(qint64 msecsSinceEpoch);

    static LogLevel m_level;
    static qint64 m_maxFileSize;
    static unsigned m_maxFilesCount;
    static bool m_forceConsoleOutput;
    static bool m_initIsOk;
    static std::unique_ptr<QFile> m_logFile;
    static QString m_filePathMask;
    static QString m_fileDateTimeMask;
    static QMutex m_mutexConsole;
};

// The installed Qt message handler.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// A thread id held as a pointer, in lower-case hexadecimal without prefix.
QString qtThreadIdToString(void* id);

// The usual way to build a line piece by piece:
//   LOG_INFO(LogRanks::storage, sid) << "Stored " << count << " files";
#define QV_LOG(level, source, sid) Log::logMessage(level, nullptr, 0, sid, source, Log::m_forceConsoleOutput)
#define LOG_TRACE(source, sid) QV_LOG(Log::TRACE, source, sid)
#define LOG_DEBUG(source, sid) QV_LOG(Log::DEBUG, source, sid)
#define LOG_INFO(source, sid) QV_LOG(Log::INFO, source, sid)
#define LOG_WARN(source, sid) QV_LOG(Log::WARN, source, sid)
#define LOG_ERROR(source, sid) QV_LOG(Log::ERROR, source, sid)
#define LOG_FATAL(source, sid) QV_LOG(Log::FATAL, source, sid)
