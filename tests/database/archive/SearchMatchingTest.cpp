#include "ArchiveFixture.h"

#include "database/archive/DBIteratorsFactory.h"
#include "database/archive/StudiesIterator.h"

#include <QStringList>

// How stored values meet C-FIND keys on the real databases: stored dates and
// times a peer wrote badly, the single-character wildcard and the case of
// Patient IDs.
class SearchMatchingTest : public ArchiveTest
{
protected:
    // The study UIDs a study-level search finds, sorted; the search must run.
    static QString findStudies(const DicomValuesHolder& keys)
    {
        std::unique_ptr<StudiesIterator> iterator(DBIteratorsFactory::createStudyIterator(keys));
        iterator->init();
        EXPECT_TRUE(iterator->isReady()) << "the search failed";
        QStringList uids;
        iterator->first();
        while (iterator->isReady() && !iterator->isAtEnd()) {
            std::unique_ptr<Study> study(iterator->next());
            if (!study)
                break;
            uids.append(study->getStudyInstanceUid());
        }
        uids.sort();
        return uids.join(QLatin1Char(' '));
    }

    struct Search
    {
        KeysDicom key;
        const char* value;
        const char* expected; // study UIDs, sorted
    };

    static void expectFound(std::initializer_list<Search> searches)
    {
        for (const Search& s : searches) {
            DicomValuesHolder keys;
            keys.setValue(s.key, QString::fromLatin1(s.value));
            EXPECT_EQ(findStudies(keys), QString::fromLatin1(s.expected)) << s.value;
        }
    }

    void storeStudyWith(const QString& uid, const QString& date, const QString& time,
                        const QString& patientId = QStringLiteral("P1"),
                        const QString& name = QStringLiteral("DOE^JOHN"))
    {
        DicomValuesHolder values = studyValues(uid, patientId, name, date);
        values.setValue(StudyTime, time);
        const int studyId = storeStudy(values);
        storeInstance(storeSeries(studyId, uid + QStringLiteral(".1")), uid + QStringLiteral(".1.1"));
    }
};

TEST_F(SearchMatchingTest, BadStoredDatesAndTimesNeverFailARangeSearch)
{
    // Study "g" holds the valid date and time every search aims at; the
    // others hold what careless peers send.
    const struct {
        const char* uid;
        const char* date;
        const char* time;
    } stored[] = {
        {"g", "20240215", "101500"},
        {"feb31", "20240231", "10:10:10"},
        {"year", "2024", "10"},
        {"empty", "", ""},
        {"spaces", "        ", "      "},
        {"dash", "-", "-"},
        {"fraction", "20240215.5", "101500.123456"},
        {"dotted", "2024.02.15", ".5"},
        {"leap", "20240229", "2359"},
        {"noleap", "20230229", "246000"},
    };
    for (const auto& s : stored)
        storeStudyWith(QString::fromLatin1(s.uid), QString::fromLatin1(s.date), QString::fromLatin1(s.time));

    expectFound({
        {StudyDate, "20240201-20240301", "g leap"},
        {StudyDate, "20240101-", "g leap"},
        {StudyDate, "-20241231", "g leap"},
        {StudyDate, "20240215", "g"},
        {StudyDate, "20240229", "leap"},
        {StudyDate, "20230101-20231231", ""},
        {StudyDate, "-", "g leap"},
        // A short stored time reads as its missing parts zero (10 is 10:00:00,
        // 2359 is 23:59:00); a fraction is not compared.
        {StudyTime, "100000-110000", "fraction g year"},
        {StudyTime, "1015-", "fraction g leap"},
        {StudyTime, "-101500", "fraction g year"},
        {StudyTime, "101500", "fraction g"},
        {StudyTime, "101500.999", "fraction g"},
        {StudyTime, "2359", "leap"},
        {StudyTime, "000000-235959", "fraction g leap year"},
    });

    // The whole search with date and time together, and alongside a text key.
    DicomValuesHolder keys;
    keys.setValue(StudyDate, QStringLiteral("20240101-20241231"));
    keys.setValue(StudyTime, QStringLiteral("1000-1100"));
    keys.setValue(PatientName, QStringLiteral("DOE*"));
    EXPECT_EQ(findStudies(keys), QStringLiteral("g"));
}

TEST_F(SearchMatchingTest, SingleCharacterWildcardAndExactPatientId)
{
    storeStudyWith("a", "20240101", "101500", "AbC1", "DOE^JOHN");
    storeStudyWith("b", "20240101", "101500", "abc1", "DOE^JOHNX");
    storeStudyWith("c", "20240101", "101500", "abc12", "DOE^JOHNNY");
    storeStudyWith("d", "20240101", "101500", "ab_1", "DOE^JOHN?");

    expectFound({
        {PatientName, "Doe^John?", "b d"},
        {PatientName, "DOE^JOHN??", "c"},
        {PatientName, "?OE^JOHN", "a"},
        {PatientName, "*JOHN?*", "b c d"},
        {PatientID, "AbC1", "a"},
        {PatientID, "abc1", "b"},
        {PatientID, "ABC1", ""},
        {PatientID, "abc?", "b"},
        {PatientID, "?bC1", "a"},
        {PatientID, "abc*", "b c"},
        {PatientID, "ab_1", "d"},
        {PatientID, "*", "a b c d"},
    });
}

// Person names match group by group (alphabetic, ideographic, phonetic), as
// the names of python3-pydicom's character-set files are stored: a group the
// key leaves out or empty matches any, a named group matches whole, wildcards
// stay inside their group, empty trailing groups and components count for
// nothing, and letters match in either case.
TEST_F(SearchMatchingTest, PersonNamesMatchGroupByGroup)
{
    const struct {
        const char* uid;
        const char* name;
    } stored[] = {
        {"x1", "Wang^XiaoDong=王^小東="},          // chrX1, ISO_IR 192
        {"x2", "Wang^XiaoDong=王^小东="},          // chrX2, GB18030
        {"h31", "Yamada^Tarou=山田^太郎=やまだ^たろう"}, // chrH31
        {"h32", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},     // chrH32
        {"i2", "Hong^Gildong=洪^吉洞=홍^길동"},       // chrI2
        {"jap", "やまだ^たろう"},                     // chrJapMulti
        {"germ", "Äneas^Rüdiger"},                 // chrGerm
        {"odd", "O'Neil (Jr.)^Ann+Marie"},         // characters a pattern language reads
        {"ext", "Yoshida^Hanako=𠮷田^花子"},          // an ideograph beyond the Basic Multilingual Plane
    };
    for (const auto& s : stored)
        storeStudyWith(QString::fromLatin1(s.uid), "20240101", "101500", QString::fromLatin1(s.uid),
                       QString::fromUtf8(s.name));

    const struct {
        const char* key;
        const char* expected;
    } searches[] = {
        {"Wang^XiaoDong=王^小东", "x2"},
        {"Wang^XiaoDong=王^小东=", "x2"},
        {"Wang^XiaoDong=王^小東", "x1"},
        {"Wang^XiaoDong", "x1 x2"},
        {"Wang^XiaoDong=王^小?", "x1 x2"},
        {"Wang^XiaoDong=*", "x1 x2"},
        {"Yamada^Tarou", "h31"},
        {"yamada^tarou", "h31"},
        {"Yamada^Tarou^^", "h31"},
        {"Yamada*", "h31"},
        {"=山田*", "h31 h32"},
        {"=山田^太郎", "h31 h32"},
        {"*=山田^太郎=", "h31 h32"},
        {"==やまだ*", "h31 h32"},
        {"やまだ^たろう", "jap"},
        {"やまだ*", "jap"},
        {"Yamada^Tarou=山田", ""},
        {"Hong^Gildong=洪", ""},
        {"=洪^吉洞", "i2"},
        {"?ong^Gildong=洪^吉洞=홍^길동", "i2"},
        {"Hong*=*=홍*", "i2"},
        // A wildcard does not reach into the next group.
        {"*山田*", ""},
        {"Wang*小東", ""},
        {"*^Rüdiger", "germ"},
        {"O'Neil (Jr.)^Ann+Marie", "odd"},
        {"O'Neil (Jr.)^Ann?Marie", "odd"},
        {"O'Neil (Jr)*", ""},
        {"=𠮷田^花子", "ext"},
        {"=𠮷*", "ext"},
        {"=?田^花子", "ext"},
        {"=吉田^花子", ""},
        {"*", "ext germ h31 h32 i2 jap odd x1 x2"},
    };
    for (const auto& s : searches) {
        DicomValuesHolder keys;
        keys.setValue(PatientName, QString::fromUtf8(s.key));
        EXPECT_EQ(findStudies(keys), QString::fromLatin1(s.expected)) << s.key;
    }
}
