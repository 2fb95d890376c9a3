/*
 * Tests the event kinds end to end. Each kind builds its own delivery forms from one shared
 * record: an email subject and body, an AMQP routing key with an XML body, and an HTTP request.
 * The factory rebuilds the matching kind from a stored record. The tests also cover how
 * HttpContext copies and moves, and how the sender registry picks a sender and a destination from
 * a subscriber address. The registry test expects its own "email" and "amqp" registrations to be
 * the first ones.
 */
#include "email/MessageTextData.h"
#include "events/EventFactory.h"
#include "events/FreeSpaceIsOverEvent.h"
#include "events/INotifySenderFactory.h"
#include "events/MwlStatusChangedEvent.h"
#include "events/NewSeriesReceivedEvent.h"
#include "events/NewStudyReceivedEvent.h"
#include "events/RunningOutFreeSpaceEvent.h"
#include "events/SaveFileFailedError.h"
#include "events/TestEmailEvent.h"
#include "events/UnavailableStorageEvent.h"

#include <QNetworkRequest>
#include <gtest/gtest.h>

namespace {

// Gives the text of a single text part, or a marker such as "<2 parts>" or "<not text>", so a
// wrong message shape shows up as a readable mismatch instead of a crash.
QString bodyOf(const Email::Message& m)
{
    const auto parts = m.getParts();
    if (parts.size() != 1)
        return QStringLiteral("<%1 parts>").arg(parts.size());
    // dynamicCast yields null when the part is not MessageTextData, which selects the "<not text>"
    // marker.
    auto text = parts.first().dynamicCast<Email::MessageTextData>();
    return text ? text->getData() : QStringLiteral("<not text>");
}

// A sender that only records what it was asked to deliver.
class RecordingSender : public INotifySender
{
public:
    // Ignores the event and reports success, so a test sees only which destination each call
    // received.
    bool sendNotify(const Event&, const QString& destination) override
    {
        destinations << destination;
        return true;
    }
    QStringList destinations;
};

} // namespace

TEST(EventKinds, EmailFormsHaveSubjectsAndBodies)
{
    // The AE title is the settings default here: no database is loaded.
    const QString ae = "PACS_Quarvine";
    // Each case holds a raw event so that kinds with different constructors fit in one table;
    // ownership moves to a unique_ptr inside the loop.
    struct Case {
        Event* event;
        EventType type;
        QString subject;
        QString body;
    } cases[] = {
        {new TestEmailEvent(), TestEventType, "Server test", "Test email from " + ae + "."},
        {new SaveFileFailedError("", ""), SaveFileFailedEventType, "Error saving file on server",
         "Error saving the file 'Unknown' on the server " + ae + ": Something went wrong."},
        {new SaveFileFailedError("a %2 b.dcm", "disk full"), SaveFileFailedEventType, "Error saving file on server",
         "Error saving the file 'a %2 b.dcm' on the server " + ae + ": disk full."},
        {new RunningOutFreeSpaceEvent(3, 512, "/data/s3"), RunningOutFreeSpaceEventType,
         "The server is running out of free space",
         "The free space in storage 3 (/data/s3) on the server " + ae + " is running out. Remaining space: 512 MB."},
        {new FreeSpaceIsOverEvent(4, "/data/s4"), FreeSpaceIsOverEventType, "The server storage has run out of space",
         "Free space ends in storage 4 (/data/s4) on the server " + ae + "."},
        {new UnavailableStorageEvent(5, "/mnt/x"), UnavailableStorageEventType, "Unavailable storage",
         "Storage 5 (/mnt/x) is enabled, but unavailable on the server " + ae + "."},
    };
    for (const auto& c : cases) {
        // EXPECT failures do not leave the loop, so wrapping the event first still frees every
        // case.
        std::unique_ptr<Event> owned(c.event);
        SCOPED_TRACE(c.subject.toStdString());
        EXPECT_EQ(c.type, owned->getType());
        // A new event has not been stored yet, so its id is -1 and its status is pending.
        EXPECT_EQ(-1, owned->getId());
        EXPECT_EQ(PendingEventStatus, owned->record()->status);
        const Email::Message m = owned->getEmailContext();
        EXPECT_EQ(c.subject, m.getSubject());
        EXPECT_EQ(c.body, bodyOf(m));
        EXPECT_TRUE(m.getRecipients().isEmpty());
        EXPECT_TRUE(m.getSender().getEmailAddress().isEmpty());
        // These kinds have no AMQP form, so the routing key is empty.
        EXPECT_EQ(QString(), owned->getAmqpContext().first);
    }
    // Empty arguments are replaced by defaults in the stored context, not only in the text. The "a
    // %2 b.dcm" case above checks that a placeholder inside a file name stays literal and is not
    // filled in from the error message.
    SaveFileFailedError empty("", "");
    EXPECT_EQ(QString("Unknown"), empty.record()->context.value("fileName").toString());
    EXPECT_EQ(QString("Something went wrong"), empty.record()->context.value("errorMessage").toString());
}

TEST(EventKinds, AmqpAndHttpBodies)
{
    // Study and series bodies use an XML 1.1 header and indent each child with two spaces, all on
    // one line.
    const auto study = NewStudyReceivedEvent("1.2.3").getAmqpContext();
    EXPECT_EQ(QString("pacs_new_study_rk"), study.first);
    EXPECT_EQ(QString("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><study>  <uid>1.2.3</uid></study>"), study.second);
    const auto series = NewSeriesReceivedEvent("1.2.3.4").getAmqpContext();
    EXPECT_EQ(QString("pacs_new_series_rk"), series.first);
    EXPECT_EQ(QString("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><series>  <uid>1.2.3.4</uid></series>"),
              series.second);

    MwlStatusChangedEvent mwl("ACC1", "1.2.9", "IN_PROGRESS");
    EXPECT_EQ(QString("mwl_state_rk"), mwl.getAmqpContext().first);
    EXPECT_EQ(QString("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><mwl>  <accession_number>ACC1</accession_number>"
                      "  <status>IN_PROGRESS</status></mwl>"),
              mwl.getAmqpContext().second);
    // The MWL status goes out as a POST with an XML 1.0 body and a form-urlencoded content type.
    // The URL stays empty in the context itself.
    const HttpContext http = mwl.getHttpContext();
    EXPECT_EQ(HttpContext::Post, http.operation());
    EXPECT_EQ(QVariant("application/x-www-form-urlencoded"), http.request()->header(QNetworkRequest::ContentTypeHeader));
    EXPECT_TRUE(http.request()->url().isEmpty());
    EXPECT_EQ(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><order_status>  <accession_id>ACC1</accession_id>"
                         "  <study_uid>1.2.9</study_uid>  <status>IN_PROGRESS</status></order_status>"),
              http.body());
    // MWL status events have no email form.
    EXPECT_EQ(QString(), mwl.getEmailContext().getSubject());

    // Values from peers cannot add elements or break the one-line body.
    const QString hostile = NewStudyReceivedEvent("1</uid><evil/>&\n<uid>2").getAmqpContext().second;
    // The markup characters <, > and & are escaped, and the newline becomes a space, so the uid
    // stays a single text node.
    EXPECT_EQ(QString("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><study>  <uid>1&lt;/uid&gt;&lt;evil/&gt;&amp; "
                      "&lt;uid&gt;2</uid></study>"),
              hostile);
    const QByteArray hostileHttp = MwlStatusChangedEvent("<a>", "\"u\"", "S").getHttpContext().body();
    // Escaping also applies to the HTTP body: "<a>" becomes "&lt;a&gt;".
    EXPECT_TRUE(hostileHttp.contains("<accession_id>&lt;a&gt;</accession_id>")) << hostileHttp.constData();
}

TEST(EventKinds, FactoryMapsRecordTypes)
{
    // Every type from -1 through 7 maps to a kind. Type 8 and a null record yield null.
    for (int t = -1; t <= 7; ++t) {
        auto record = QSharedPointer<EventData>::create(EventType(t), QJsonObject{{"uid", "9"}}, "amqp://x",
                                                        PendingEventStatus, 42, QDateTime::currentDateTime(), QDateTime());
        const QSharedPointer<Event> event = EventFactory::getEventHeir(record);
        ASSERT_TRUE(event) << t;
        EXPECT_EQ(EventType(t), event->getType());
        EXPECT_EQ(42, event->getId());
        // The factory keeps the same record pointer and makes no copy of it, so changes through
        // the event reach the caller's record.
        EXPECT_EQ(record, event->record()) << "the factory wraps the same record";
    }
    auto eight = QSharedPointer<EventData>::create(EventType(8), QJsonObject(), "", PendingEventStatus, 1,
                                                   QDateTime(), QDateTime());
    EXPECT_FALSE(EventFactory::getEventHeir(eight));
    EXPECT_FALSE(EventFactory::getEventHeir(nullptr));

    // A base event has no forms.
    const QSharedPointer<Event> base = EventFactory::getEventHeir(QSharedPointer<EventData>::create(
        UnknownEventType, QJsonObject(), "", PendingEventStatus, 1, QDateTime(), QDateTime()));
    EXPECT_TRUE(base->getEmailContext().getSubject().isEmpty());
    EXPECT_TRUE(base->getEmailContext().getParts().isEmpty());
    EXPECT_TRUE(base->getHttpContext().body().isEmpty());
    EXPECT_EQ(HttpContext::Post, base->getHttpContext().operation());
    // The base event's AMQP form is an empty pair, and its HTTP form is an empty POST.
    EXPECT_EQ((QPair<QString, QString>()), base->getAmqpContext());

    // Wrapping a record changes its type to the kind's own; copies share the record.
    auto studyRecord = QSharedPointer<EventData>::create(NewStudyReceivedEventType, QJsonObject{{"uid", "5"}}, "",
                                                         PendingEventStatus, 1, QDateTime(), QDateTime());
    // Building a series event over a study record rewrites the shared record's type to the series
    // type.
    NewSeriesReceivedEvent series(studyRecord);
    EXPECT_EQ(NewSeriesReceivedEventType, studyRecord->type);
    // The copy slices down to Event but still points at the same record, so the subscriber set
    // through it is visible from the series event.
    Event copy = series;
    copy.record()->subscriber = "email://a@b.cd";
    EXPECT_EQ(QString("email://a@b.cd"), series.getSubscriber());

    // A missing key reads as 0 or as empty text.
    auto bare = QSharedPointer<EventData>::create(FreeSpaceIsOverEventType, QJsonObject(), "", PendingEventStatus, 1,
                                                  QDateTime(), QDateTime());
    // A context without "storage" and "path" renders as storage 0 with empty parentheses.
    EXPECT_TRUE(bodyOf(EventFactory::getEventHeir(bare)->getEmailContext()).startsWith("Free space ends in storage 0 ()"));
    // Changing the type on the same record and wrapping it again produces the study form with an
    // empty uid.
    bare->type = NewStudyReceivedEventType;
    EXPECT_TRUE(EventFactory::getEventHeir(bare)->getAmqpContext().second.contains("<uid></uid>"));
}

TEST(EventKinds, HttpContextCopiesAndMoves)
{
    // A copy holds its own request, so the pointers differ while the URLs match. A move leaves the
    // source with a null request, POST and an empty body.
    QNetworkRequest request(QUrl("http://ris.example.org/status"));
    HttpContext a(request, HttpContext::Put, "body");
    HttpContext b = a;
    EXPECT_EQ(a.request()->url(), b.request()->url());
    EXPECT_NE(a.request(), b.request());
    HttpContext c = std::move(a);
    EXPECT_EQ(nullptr, a.request());
    EXPECT_EQ(HttpContext::Post, a.operation());
    EXPECT_TRUE(a.body().isEmpty());
    EXPECT_EQ(HttpContext::Put, c.operation());
    EXPECT_EQ(QByteArray("body"), c.body());
}

TEST(SenderRegistry, LookupByProtocol)
{
    auto email = QSharedPointer<RecordingSender>::create();
    auto amqp = QSharedPointer<RecordingSender>::create();
    EXPECT_TRUE(INotifySenderFactory::addNotify("email", email));
    EXPECT_TRUE(INotifySenderFactory::addNotify("amqp", amqp));
    // A protocol that is already registered is refused, and the first sender stays.
    EXPECT_FALSE(INotifySenderFactory::addNotify("email", QSharedPointer<RecordingSender>::create()));
    // Names come back sorted, not in registration order.
    EXPECT_EQ((QStringList{"amqp", "email"}), INotifySenderFactory::getProtocolNames());

    struct Case {
        QString address;
        INotifySender* sender;
        QString destination;
    } cases[] = {
        {"email://admin@example.org", email.data(), "admin@example.org"},
        {"amqp://Quarvine.Notify", amqp.data(), "Quarvine.Notify"},
        {"amqp://", amqp.data(), ""},
        {"amqp://a://b", amqp.data(), "a://b"},
        {"EMAIL://admin@example.org", nullptr, "admin@example.org"},
        {"http://host/x", nullptr, "host/x"},
        {"admin@example.org", nullptr, "untouched"},
    };
    // The address is split at its first "://". Protocol matching is case-sensitive, so "EMAIL"
    // finds no sender, yet the destination is still written. An address without "://" leaves the
    // destination untouched.
    for (const auto& c : cases) {
        QString destination = "untouched";
        EXPECT_EQ(c.sender, INotifySenderFactory::getNotifySenderByAddress(c.address, &destination).data())
            << c.address.toStdString();
        EXPECT_EQ(c.destination, destination) << c.address.toStdString();
    }
    // A null destination pointer is accepted when only the sender is wanted.
    EXPECT_EQ(email.data(), INotifySenderFactory::getNotifySenderByAddress("email://x@y.zz", nullptr).data());
}
