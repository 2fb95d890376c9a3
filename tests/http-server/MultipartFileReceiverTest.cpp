// Splitting a multipart/related body into part files while it arrives: the
// parts must be the ones the in-memory splitter finds in the whole body,
// however the body is cut into pieces on the way, and no file may outlive
// the receiver unless its consumer moved it away.
#include "http-server/MultipartFileReceiver.h"
#include "http-server/MultipartRequest.h"
#include "http-server/Request.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Http;

namespace {

// Gives an empty array when the file cannot be opened.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Feeds `body` to `receiver` in pieces of `piece` bytes, then ends it.
void feed(MultipartFileReceiver& receiver, const QByteArray& body, int piece)
{
    // When piece does not divide the size, the last piece is shorter: 15 bytes in pieces of 7 go
    // as 7, 7 and 1.
    for (int at = 0; at < body.size(); at += piece)
        receiver.write(body.constData() + at, qMin(piece, body.size() - at));
    // finish() follows the last write even for an empty body, which gets no write at all.
    receiver.finish();
}

// Hidden entries are counted too, so dot-named part files would still show up.
int filesIn(const QTemporaryDir& dir) { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(); }

} // namespace

TEST(HttpMultipartFileReceiver, GivesThePartsOfTheWholeBodySplitterForAnyPieceSize)
{
    // The explicit length 15 keeps the leading NUL byte; the bytes hold a delimiter-like line that
    // only the part's Content-Length can tell apart from a real one.
    const QByteArray binary("\x00\r\n--XyZ-not\r\n\xff", 15);
    QByteArray large(20000, 'a');
    // The bare LF at 1000 and the partial delimiter at 2000 make the receiver hold back bytes that
    // could begin a delimiter and later release them as data.
    large[1000] = '\n';
    large.replace(2000, 6, "\r\n--Xy");
    // The bodies repeat the in-memory splitter's own cases, plus the 20000-byte one, so both
    // splitters meet the same edge cases.
    const QList<QByteArray> bodies{
        "--XyZ\nContent-Type: application/dicom\nContent-Length: 4\n\nDICM\n--XyZ--\n",
        "--XyZ\r\nContent-Type: application/dicom\r\n\r\nabc\r\n--XyZ\r\nContent-Type: application/dicom\r\n\r\n"
        "defg\r\n--XyZ--\r\n",
        "This is a preamble\r\n--XyZ\r\n\r\nabc\r\n--XyZ--\r\nepilogue --XyZ\r\n\r\nnot a part",
        "--XyZ\r\n\r\nx--XyZ--y\r\nz--XyZ\r\n--XyZ--",
        "--XyZ\r\n\r\nabc\r\n\r\n\r\n--XyZ--",
        "--XyZ\r\nContent-Length: 15\r\n\r\n" + binary + "\r\n--XyZ--",
        "--XyZ\r\n\r\n\r\n--XyZ\r\n\r\n--XyZ\r\nContent-Type: a/b\r\n--XyZ--",
        "--XyZ  \r\n\r\nabc\r\n--XyZ--",
        "--XyZ\t\r\n\r\nabc\r\n--XyZ  ",
        "--XyZ\r\n\r\nabc\r\n--XyZW\r\nmore\r\n--XyZ--",
        "--XyZ\r\nContent-Length: 3\r\n\r\nabc\r\n--XyZ\r\nContent-Length: 10\r\n\r\ndef",
        "--XyZ\r\nContent-Type: appl",
        "--XyZ\r\nContent-Length: 2\r\n\r\nabc\r\n--XyZ--",
        "--XyZ\r\nContent-Type: a/b\r\n\r\n--XyZ\r\n\r\nq\r\n--XyZ--",
        "--XyZ\r\n\r\n\r\r\r\n\n--XyZ\r\n--XyZ--",
        "preamble\n--XyZ\nContent-Type: application/dicom\n\nab\r\n--XyZ\n\ncd\r\r\n--XyZ--\n",
        "--XyZ\r\n\r\nab\r\r\n--XyZ--\r\n",
        "no delimiter at all",
        "--XyZ--",
        "--XyZ\r\nContent-Type: application/dicom\r\n\r\n" + large + "\r\n--XyZ\r\n\r\n" + large + "\n--XyZ--\r\n",
    };
    const QString contentType = QStringLiteral("multipart/related; type=\"application/dicom\"; boundary=\"XyZ\"");
    for (int b = 0; b < bodies.size(); ++b) {
        const QByteArray& body = bodies[b];
        Request request;
        request.headers.addHeader(Headers::ContentType, contentType);
        request.body = body;
        // The in-memory parse of the whole body is the reference that every piece size has to
        // match.
        const QVector<Part> expected = parseMultipartRequest(request);
        // One byte per piece puts a cut at every position of every delimiter; 1 << 20 is larger
        // than every body, so a single write carries it.
        for (const int piece : {1, 2, 3, 7, 64, 4096, 1 << 20}) {
            SCOPED_TRACE("body " + std::to_string(b) + ", pieces of " + std::to_string(piece));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            {
                // Scoped to this block, so the receiver is destroyed before the file count below.
                MultipartFileReceiver receiver(QStringLiteral("XyZ"), dir.path());
                feed(receiver, body, piece);
                EXPECT_FALSE(receiver.failed()) << receiver.failure().toStdString();
                // received() counts every byte written, the preamble and epilogue included.
                EXPECT_EQ(receiver.received(), body.size());
                // A delimiter at the very end of the body closes it too.
                EXPECT_EQ(receiver.isComplete(), body.contains("--XyZ--") || body.endsWith("--XyZ  "));
                const QVector<Part>& parts = receiver.parts();
                ASSERT_EQ(parts.size(), expected.size());
                for (int i = 0; i < parts.size(); ++i) {
                    // Parts live only on disk: data stays empty and filePath names the file.
                    EXPECT_TRUE(parts[i].data.isEmpty());
                    EXPECT_EQ(parts[i].boundary, QStringLiteral("XyZ"));
                    // An empty part gets no file, so filePath is empty exactly when the reference
                    // data is.
                    EXPECT_EQ(parts[i].filePath.isEmpty(), expected[i].data.isEmpty()) << "part " << i;
                    if (!parts[i].filePath.isEmpty()) {
                        EXPECT_EQ(readAll(parts[i].filePath), expected[i].data) << "part " << i;
                    }
                    // Part headers must match as well, compared through their Content-Type.
                    EXPECT_EQ(parts[i].headers.getHeaderValue(Headers::ContentType),
                              expected[i].headers.getHeaderValue(Headers::ContentType))
                        << "part " << i;
                }
            }
            // Part files that nobody moved away, finished or not, must be gone once the receiver
            // is destroyed.
            EXPECT_EQ(filesIn(dir), 0) << "part files outlived the receiver";
        }
    }
}

TEST(HttpMultipartFileReceiver, KeepsOnlyTheFilesItsConsumerMovedAway)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString kept = dir.filePath(QStringLiteral("kept"));
    {
        MultipartFileReceiver receiver(QStringLiteral("b"), dir.path());
        // Pieces of 5 bytes cut through the delimiters; the third part never meets its delimiter,
        // so only two parts are listed.
        feed(receiver, "--b\r\n\r\nfirst\r\n--b\r\n\r\nsecond\r\n--b\r\n\r\nthird, cut off", 5);
        ASSERT_EQ(receiver.parts().size(), 2);
        EXPECT_FALSE(receiver.isComplete());
        // A consumer takes a file over by renaming it, so the receiver finds nothing left at that
        // path.
        ASSERT_TRUE(QFile::rename(receiver.parts()[0].filePath, kept));
        // The second part's file and the unfinished third one's are there.
        EXPECT_EQ(filesIn(dir), 3);
        // removeFiles deletes the second part's file and the unfinished one, but not the renamed
        // file.
        receiver.removeFiles();
        EXPECT_EQ(filesIn(dir), 1);
    }
    // The kept file also survives the receiver's destructor, with its content intact.
    EXPECT_EQ(readAll(kept), QByteArray("first"));
}

TEST(HttpMultipartFileReceiver, RefusesBodiesItCannotSplitOrStore)
{
    struct Case
    {
        const char* name;
        QByteArray body;
        bool writableFolder;
    };
    // The two 70 KiB cases never end their header block or delimiter line; like the declared
    // length and the missing folder, they must make the receiver fail rather than split.
    const Case cases[] = {
        // The declared length runs past the real end of the part, whose
        // data held a delimiter line: where the part ends is unknown.
        {"declared length past a delimiter", "--b\r\nContent-Length: 6\r\n\r\nabc\r\n--b\r\n\r\ndef\r\n--b--", true},
        {"header block without end", "--b\r\nX: " + QByteArray(70 * 1024, 'h'), true},
        {"delimiter line without end", "--b\r\n\r\nabc\r\n--b" + QByteArray(70 * 1024, ' '), true},
        {"folder cannot take files", "--b\r\n\r\nabc\r\n--b--", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A folder that does not exist stands for one that cannot take files, while dir still
        // exists so its entries can be counted.
        const QString folder = c.writableFolder ? dir.path() : dir.filePath(QStringLiteral("missing"));
        {
            MultipartFileReceiver receiver(QStringLiteral("b"), folder);
            // At 1000 bytes per piece, the 70 KiB cases arrive over about 72 writes.
            feed(receiver, c.body, 1000);
            EXPECT_TRUE(receiver.failed());
            EXPECT_FALSE(receiver.failure().isEmpty());
        }
        // A failed receiver must also leave no file behind once it is destroyed.
        EXPECT_EQ(filesIn(dir), 0);
    }
}
