#pragma once

#include <QString>

#include <memory>

class QFile;

namespace Http {
struct Request;
}

// Stores the body of one request as a file in a folder: a whole file, or one
// chunk of it ("File-Id" names the file, "Content-Range" places the chunk).
// The state of a chunked transfer is the partial file itself: its size is the
// offset at which the next chunk must start. Sizes and offsets are 64-bit.
class FileReceiver
{
public:
    enum Result {
        Complete = 0,
        Partial = 1,
        BadLength = 2,
        BadRange = 3,
        RangeMismatch = 4,
        CannotOpen = 5,
        // The session has the whole file of this File-Id already.
        AlreadyReceived = 6,
    };

    explicit FileReceiver(QString folder);

    // On Complete, `file` takes a closed QFile naming the completed file;
    // otherwise it is left as it was. A refused request writes nothing.
    int receive(const Http::Request& request, std::unique_ptr<QFile>& file) const;

private:
    const QString m_folder;
};
