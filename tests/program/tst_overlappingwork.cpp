// Overlapping work on the real service, as local programs and a scan make
// it: a dozen clients write the user data, the memberships and the groups of
// the same fonts and read the library while the service scans the fonts the
// user has just installed, and the session ends (SIGTERM) at a random moment.
// In every round the service must end by itself, in time and without a
// signal; whatever it answered as done must be in every later answer and in
// what a restarted service reads back.
//
// The short form runs with the other tests; the long form by hand:
//     ORV_OVERLAP_ROUNDS=10 ORV_OVERLAP_CLIENTS=20 ORV_TEST_CLASS=TestOverlappingWork build/tests/tst_program
// Each round prints its seed; ORV_OVERLAP_SEED=<seed> ORV_OVERLAP_ROUNDS=1
// plays it again (as far as the timing of threads allows).
#include "installedfaces.h"
#include "orvtest.h"
#include "testwait.h"
#include "programuser.h"
#include "rawhttpclient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>

namespace overlaptest {

// Ids of groups the service itself provides. Clients only read them, through /fonts?group=, while
// the groups they write to get their ids from the service's answers.
constexpr int HiddenGroupId = -110;
constexpr int ActiveGroupId = -101;
constexpr int InactiveGroupId = -102;
// A service that has not ended this long after SIGTERM hangs.
const int EndBoundMs = orvtest::HangMs;
// The answer time of a write that got no whole answer. As the largest value it is later than any
// real time, so a test such as "answered before the reading began" is false for such a write
// without a special case.
constexpr qint64 Never = std::numeric_limits<qint64>::max();

// Nanoseconds of the steady clock. Events and readings from different threads are ordered by these
// values alone, so they need one clock that runs forward and ignores changes to the system time.
qint64 now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Unset, not a number, zero and negative all give the fallback, so a mistyped variable cannot make
// a run of no rounds or no clients.
int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// A write or a reading of one value under its key: "note:12", "hidden:12",
// "active:12" (0 or 1), "member:3:12", "name:3" (of a group), "group:<name>"
// (whether a group of that name exists).
struct Event
{
    QString key;
    QString value;
    // Taken before the connection is even opened, so the span from sent to answered is never
    // shorter than the time in which the service handled the request. A span too wide only makes
    // the check milder; one too narrow would report faults that are none.
    qint64 sent = 0; // before the request's first byte
    qint64 answered = Never; // after the answer's last byte; Never without one
    bool done = false; // a write answered as done
    QByteArray request;
};

// What an answer showed: values that must all be ones that writes may have
// left there or, for a font a group leaves out, of which one must be.
struct Reading
{
    QVector<QPair<QString, QString>> values;
    // False: each of the values must be possible. True: it is enough that one of them is.
    bool any = false;
    qint64 sent = 0;
    qint64 answered = 0;
    QByteArray request;
};

struct Answer
{
    // Set once the request was handed to the socket. From then on the service may have acted on
    // it, even if no answer comes; while it is false, nothing can have been changed.
    bool sent = false;
    // A status was parsed and, if the answer named a length, the body has that length. Without a
    // length a shortened body still counts as complete here, which is why Client::read also parses
    // the JSON.
    bool complete = false;
    int status = 0;
    QByteArray body;
};

// One request on a connection of its own, as the service closes each after
// its answer. An answer cut short is none.
Answer exchange(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &body = {})
{
    Answer answer;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    // No connection: sent stays false, and the client pauses before its next try instead of
    // recording a write.
    if (!socket.waitForConnected(orvtest::HangMs))
        return answer;
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket.write(request);
    // Set before it is known whether the bytes went out. The write only fills the socket's buffer
    // and the wait below sends it, so from here the request has to count as one that may have
    // taken effect.
    answer.sent = true;
    QByteArray received;
    // Bounded only against a test gone wrong: the round kills a service
    // that hangs, which closes the connection.
    QElapsedTimer timer;
    timer.start();
    // The service closing the connection is the normal end of this loop. The waits are short, 500
    // ms, so that the limit is looked at between them even when nothing arrives.
    while (socket.state() != QAbstractSocket::UnconnectedState && !timer.hasExpired(orvtest::HangMs)) {
        socket.waitForReadyRead(500);
        received += socket.readAll();
    }
    // Bytes that came together with the close are still in the buffer after the loop has seen the
    // socket unconnected; without this read the end of an answer could be missing.
    received += socket.readAll();
    const QList<orvtest::RawResponse> responses = orvtest::parseResponses(received);
    if (responses.isEmpty())
        return answer;
    const orvtest::RawResponse &response = responses.first();
    answer.status = response.status();
    answer.body = response.body;
    answer.complete = answer.status > 0
        && (!response.hasHeader("Content-Length") || response.header("Content-Length").toInt() == response.body.size());
    return answer;
}

// A body that is empty, cut short or not an array gives an empty array. Callers that poll can
// therefore treat a failed exchange as "nothing there yet".
QJsonArray jsonArray(const Answer &answer)
{
    return QJsonDocument::fromJson(answer.body).array();
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Ids as the targets take them: 3, 5 and 9 give "3,5,9", and an empty list gives an empty text.
QByteArray joined(const QList<int> &ids)
{
    QByteArray text;
    for (int id : ids)
        text += (text.isEmpty() ? "" : ",") + QByteArray::number(id);
    return text;
}

// What the clients of a round share.
struct Round
{
    quint16 port = 0;
    // Process id of the service, for the SIGTERM that either a client or the round sends.
    qint64 service = 0;
    QList<int> fonts;
    QList<int> groups; // user groups made before the clients start
    // The first name of each group, at the same index as its id in groups. It is the starting
    // value of the key "name:<id>" when the histories are built.
    QStringList groupNames;
    // Ends the clients' loops. It is set only after the service has ended, so requests keep
    // arriving while the service shuts down.
    std::atomic<bool> stop{false};
    // Set: the next activity change answered ends the session at once.
    std::atomic<bool> endAfterActivityChange{false};
    // Whoever changes this from false to true sends the SIGTERM and stores its time in terminated.
    // The atomic exchange lets exactly one thread do so, be it a client or the round itself.
    std::atomic<bool> ended{false};
    std::atomic<qint64> terminated{0};
};

// One simulated program, running in a thread of its own. It sends one random request after another
// and judges nothing itself: it notes what it wrote and what it read, each with its times, and
// runRound compares the notes of all clients once the threads have ended. The lists have no lock,
// so they may be read only after the thread was waited for.
class Client
{
public:
    Client(Round &round, int index, quint32 seed)
        : m_round(round)
        , m_index(index)
        , m_random(seed)
    {
    }

    void run()
    {
        // A failed connection does not end the loop, because only the round decides when the work
        // is over. The pause keeps a client from spinning on refused connections after the service
        // has gone.
        while (!m_round.stop.load()) {
            if (!step())
                QThread::msleep(20); // the service is not listening (any more)
        }
    }

    // Writes answered as done, and writes without a whole answer, which may or may not have been
    // stored. A write that was refused is left out.
    QVector<Event> writes;
    QVector<Reading> readings;
    QStringList unexpected;
    int requests = 0;

private:
    int anyFont() { return m_round.fonts.at(int(m_random.bounded(m_round.fonts.size()))); }
    int anyGroup() { return m_round.groups.at(int(m_random.bounded(m_round.groups.size()))); }
    // A value no other write uses: the index tells the clients apart and the serial number the
    // values of one client, so client 3 may write "c3-note5" only once. A note or name that is
    // read back thus points to the one write that gave it.
    QString fresh(const char *kind)
    {
        return QStringLiteral("c%1-%2%3").arg(m_index).arg(QLatin1String(kind)).arg(++m_serial);
    }
    static QByteArray number(int value) { return QByteArray::number(value); }

    // One request, its events stamped with its times; false when it could
    // not be sent.
    bool request(const QByteArray &method, const QByteArray &target, const QByteArray &body, Answer *answer,
                 qint64 *sent)
    {
        *sent = now();
        *answer = exchange(m_round.port, method, target, body);
        // Nothing reached the service, so the request is not counted and leaves no event.
        if (!answer->sent)
            return false;
        ++requests;
        // 503: the service is busy or ending, and did nothing.
        if (answer->complete && (answer->status < 200 || answer->status >= 300) && answer->status != 503)
            unexpected.append(QStringLiteral("%1 %2 %3 answered %4 %5")
                                  .arg(QString::fromLatin1(method), QString::fromLatin1(target),
                                       QString::fromUtf8(body))
                                  .arg(answer->status)
                                  .arg(QString::fromUtf8(answer->body.left(200))));
        // True means only that the request went out. The answer may still be cut short, a 503 or
        // an unexpected status, so callers look at it themselves.
        return true;
    }

    // Sends a change and records one event for each value it sets. Two values in one request
    // become two events with the same times, each checked under its own key. Returns false only if
    // the request could not be sent; a refused write also returns true.
    bool write(const QByteArray &method, const QByteArray &target, const QByteArray &body,
               const QList<QPair<QString, QString>> &values, Answer *answerOut = nullptr)
    {
        Answer answer;
        qint64 sent = 0;
        if (!request(method, target, body, &answer, &sent))
            return false;
        // A status line that arrived is not enough: unless the answer is whole, the write counts
        // as unanswered and may take effect at any later time.
        const qint64 answered = answer.complete ? now() : Never;
        bool done = answer.complete && answer.status >= 200 && answer.status < 300;
        // This request reports its result for each font in the body, so a 2xx status alone does
        // not mean done. One font was asked for, so one entry is expected, and its errorCode must
        // be 0; a missing errorCode reads as -1 and counts as not done.
        if (done && target.startsWith("/fonts/activity_change")) {
            const QJsonArray results = jsonArray(answer);
            done = results.size() == 1 && results.at(0).toObject().value(QStringLiteral("errorCode")).toInt(-1) == 0;
            // The first exchange lets one client take the order to end the session, the second
            // makes sure nobody has ended it already. The signal goes out straight after the
            // answer, before this client does anything else, to catch a service that answers first
            // and stores later.
            if (m_round.endAfterActivityChange.exchange(false) && !m_round.ended.exchange(true)) {
                m_round.terminated = now();
                ::kill(pid_t(m_round.service), SIGTERM);
            }
        }
        // Answered but not done: nothing was stored.
        if (!answer.complete || done) {
            // A write without a whole answer is kept with done false: its value may be seen later,
            // but nothing demands that it is, and it never counts as having replaced another
            // value.
            for (const auto &value : values)
                writes.append({value.first, value.second, sent, answered, done, method + ' ' + target + ' ' + body});
        }
        if (answerOut)
            *answerOut = answer;
        return true;
    }

    void observe(const QString &key, const QString &value, qint64 sent, qint64 answered, const QByteArray &what)
    {
        readings.append({{{key, value}}, false, sent, answered, what});
    }

    // A font in a group or out of it: a hidden font leaves every group but
    // Hidden, while it still belongs to them.
    void observeListed(int font, const QString &key, bool listed, const char *listedValue, const char *unlistedValue,
                       qint64 sent, qint64 answered, const QByteArray &what)
    {
        // Presence proves two things at once: the flag has its listed value and the font is not
        // hidden. Absence proves only that one of two holds. If font 12 is missing from group 3,
        // either "member:3:12" is "0" or "hidden:12" is "1", so the reading is recorded with any
        // set.
        const QString hidden = QStringLiteral("hidden:%1").arg(font);
        if (listed)
            readings.append({{{key, QLatin1String(listedValue)}, {hidden, QStringLiteral("0")}}, false, sent, answered,
                             what});
        else
            readings.append({{{key, QLatin1String(unlistedValue)}, {hidden, QStringLiteral("1")}}, true, sent, answered,
                             what});
    }

    void observeFonts(const QJsonArray &fonts, qint64 sent, qint64 answered, const QByteArray &what)
    {
        for (const QJsonValue &value : fonts) {
            const QJsonObject font = value.toObject();
            const int id = font.value(QStringLiteral("id")).toInt();
            // Faces from the scan that runs alongside are in the library too. No client writes to
            // them, so there is nothing to compare.
            if (!m_round.fonts.contains(id))
                continue;
            // A missing userNote reads as an empty text, which equals the null text that stands
            // for "no note", both in the writes and as the starting value.
            observe(QStringLiteral("note:%1").arg(id), font.value(QStringLiteral("userNote")).toString(), sent,
                    answered, what);
            observe(QStringLiteral("hidden:%1").arg(id), font.value(QStringLiteral("isHidden")).toBool() ? "1" : "0",
                    sent, answered, what);
            // Activity is reduced to inactive (type 0) and active (any other type), in the same
            // way as step() records its writes, so types 1 and 2 count as the same value.
            observe(QStringLiteral("active:%1").arg(id),
                    font.value(QStringLiteral("activityType")).toInt() == 0 ? "0" : "1", sent, answered, what);
        }
    }

    // A GET whose answer, whole and 200, goes to take with its times; false
    // when it could not be sent.
    template<typename Take>
    bool read(const QByteArray &target, Take take)
    {
        Answer answer;
        qint64 sent = 0;
        if (!request("GET", target, {}, &answer, &sent))
            return false;
        // A 503 or an answer cut short shows no value, so no reading is made. The result is still
        // true, since the service was reached and the client need not pause.
        if (!answer.complete || answer.status != 200)
            return true;
        // The service gives no length: an answer cut short at the end shows
        // only as JSON that does not parse.
        QJsonParseError error;
        QJsonDocument::fromJson(answer.body, &error);
        if (error.error != QJsonParseError::NoError) {
            unexpected.append(QStringLiteral("GET %1 answered 200 with %2 bytes that are no JSON (%3): cut short?")
                                  .arg(QString::fromLatin1(target))
                                  .arg(answer.body.size())
                                  .arg(error.errorString()));
            return true;
        }
        // The end time is taken after the parsing, a little later than the last byte. That only
        // widens the span of the reading and so cannot cause a false finding.
        take(answer, sent, now(), "GET " + target);
        return true;
    }

    // A group's fonts read as a flag of each font written: present gives
    // `present`, absent its opposite.
    bool readGroup(int group, const QString &keyPrefix, const char *present, const char *absent)
    {
        return read("/fonts?group=" + number(group), [&](const Answer &answer, qint64 sent, qint64 answered,
                                                          const QByteArray &what) {
            QSet<int> members;
            for (const QJsonValue &font : jsonArray(answer))
                members.insert(font.toObject().value(QStringLiteral("id")).toInt());
            // Goes through the fonts written, not through the answer, so that a font missing from
            // the group is a reading as well. A removal that was undone or an addition that was
            // lost shows up only this way.
            for (int font : qAsConst(m_round.fonts)) {
                const QString key = keyPrefix + QString::number(font);
                // This group lists the hidden fonts themselves, so presence and absence each give
                // one definite value. In the other groups a missing font may just be hidden.
                if (group == HiddenGroupId)
                    observe(key, QLatin1String(members.contains(font) ? present : absent), sent, answered, what);
                else
                    observeListed(font, key, members.contains(font), present, absent, sent, answered, what);
            }
        });
    }

    bool readFonts(const QByteArray &target)
    {
        return read(target, [this](const Answer &answer, qint64 sent, qint64 answered, const QByteArray &what) {
            const QJsonDocument document = QJsonDocument::fromJson(answer.body);
            // A request for one font by its path answers with an object, a list with an array; the
            // object is wrapped so that both take the same way.
            observeFonts(document.isObject() ? QJsonArray{document.object()} : document.array(), sent, answered,
                         what);
        });
    }

    bool readMemberships()
    {
        const QByteArray target = "/group_memberships?groupId=" + joined(m_round.groups);
        return read(target, [this](const Answer &answer, qint64 sent, qint64 answered, const QByteArray &what) {
            // Members are gathered as the very keys used for the events, so looking up a pair
            // below is a plain search for its key.
            QSet<QString> members;
            for (const QJsonValue &value : jsonArray(answer)) {
                const QJsonObject membership = value.toObject();
                members.insert(QStringLiteral("member:%1:%2")
                                   .arg(membership.value(QStringLiteral("groupId")).toInt())
                                   .arg(membership.value(QStringLiteral("fontId")).toInt()));
            }
            // Each pair of shared group and font gives a reading, including pairs the answer does
            // not mention, which must then be explained by a removal or a hidden font.
            for (int group : qAsConst(m_round.groups)) {
                for (int font : qAsConst(m_round.fonts)) {
                    const QString key = QStringLiteral("member:%1:%2").arg(group).arg(font);
                    observeListed(font, key, members.contains(key), "1", "0", sent, answered, what);
                }
            }
        });
    }

    bool readGroups()
    {
        return read("/groups", [this](const Answer &answer, qint64 sent, qint64 answered, const QByteArray &what) {
            for (const QJsonValue &value : jsonArray(answer)) {
                const QJsonObject group = value.toObject();
                const int id = group.value(QStringLiteral("id")).toInt();
                const QString name = group.value(QStringLiteral("name")).toString();
                // The shared groups are renamed all the time, so they are followed by id. Groups
                // that clients create are known to the others only by name and are followed by
                // that. Only their presence is noted here; that one is missing is checked after
                // the restart.
                if (m_round.groups.contains(id))
                    observe(QStringLiteral("name:%1").arg(id), name, sent, answered, what);
                else if (group.value(QStringLiteral("user_defined")).toBool())
                    observe(QStringLiteral("group:") + name, QStringLiteral("1"), sent, answered, what);
            }
        });
    }

    // Picks one request by a number from 0 to 99; each limit below is the sum of the shares so
    // far. Below 68 it writes, the other 32 in a hundred read. With 50, for example, the tests up
    // to 46 fail and the one for 55 holds, so a membership is deleted. The dice and the font are
    // drawn first in each step, whether the font is used or not.
    bool step()
    {
        const int dice = int(m_random.bounded(100));
        const int font = anyFont();
        const QByteArray fontPath = "/fonts/" + number(font);
        if (dice < 18) {
            // Now and then no note at all: the note's row goes.
            const QString note = m_random.bounded(8) == 0 ? QString() : fresh("note");
            return write("PATCH", fontPath, json({{QStringLiteral("userNote"), note}}),
                         {{QStringLiteral("note:%1").arg(font), note}});
        }
        if (dice < 30) {
            const bool hidden = m_random.bounded(2) == 1;
            return write("PATCH", fontPath, hidden ? "{\"isHidden\":true}" : "{\"isHidden\":false}",
                         {{QStringLiteral("hidden:%1").arg(font), hidden ? "1" : "0"}});
        }
        // Two fields in one request. They are recorded under two keys, so a service that stored
        // only one of them would be found out by the other.
        if (dice < 35) {
            const bool hidden = m_random.bounded(2) == 1;
            const QString note = fresh("note");
            return write("PATCH", fontPath,
                         json({{QStringLiteral("isHidden"), hidden}, {QStringLiteral("userNote"), note}}),
                         {{QStringLiteral("hidden:%1").arg(font), hidden ? "1" : "0"},
                          {QStringLiteral("note:%1").arg(font), note}});
        }
        // Clients keep no account of who is in which group, so a font may be added twice here, or
        // removed below without being a member. Any status outside 2xx other than 503 would be
        // reported as unexpected.
        if (dice < 46) {
            const int group = anyGroup();
            return write("POST", "/group_memberships",
                         "{\"groupId\":" + number(group) + ",\"fontId\":" + number(font) + '}',
                         {{QStringLiteral("member:%1:%2").arg(group).arg(font), QStringLiteral("1")}});
        }
        if (dice < 55) {
            const int group = anyGroup();
            return write("DELETE", "/group_memberships/" + number(group) + ';' + number(font), {},
                         {{QStringLiteral("member:%1:%2").arg(group).arg(font), QStringLiteral("0")}});
        }
        if (dice < 61) {
            // Types 0, 1 and 2; only 0 is recorded as inactive.
            const int type = int(m_random.bounded(3));
            return write("POST", "/fonts/activity_change?id=" + number(font),
                         "{\"activityType\":" + number(type) + '}',
                         {{QStringLiteral("active:%1").arg(font), type == 0 ? "0" : "1"}});
        }
        if (dice < 64) {
            const int group = anyGroup();
            const QString name = fresh("name");
            return write("PUT", "/groups/" + number(group),
                         json({{QStringLiteral("id"), group}, {QStringLiteral("name"), name}}),
                         {{QStringLiteral("name:%1").arg(group), name}});
        }
        if (dice < 68) {
            // Groups of this client's own come and go.
            if (!m_groups.isEmpty() && m_random.bounded(2) == 0) {
                // Taken off the list before the request is sent, so a DELETE that gets no answer
                // is not tried again. The event alone then says that the group may or may not be
                // gone.
                const QPair<int, QString> group = m_groups.takeAt(int(m_random.bounded(m_groups.size())));
                return write("DELETE", "/groups/" + number(group.first), {},
                             {{QStringLiteral("group:") + group.second, QStringLiteral("0")}});
            }
            // The name is new each time, so the key "group:<name>" sees one creation and at most
            // one deletion, both by this client and in that order.
            const QString name = fresh("group");
            Answer answer;
            const bool sent = write("POST", "/groups",
                                    json({{QStringLiteral("name"), name}}),
                                    {{QStringLiteral("group:") + name, QStringLiteral("1")}}, &answer);
            // The id is known only from a whole 201. If the answer is lost, the group may exist
            // all the same, but this client can no longer delete it; the unanswered event allows
            // for both outcomes.
            if (answer.complete && answer.status == 201) {
                const int id = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("id")).toInt();
                m_groups.append({id, name});
            }
            return sent;
        }
        // The same values are read by a list of ids, by the path of one font and in the whole
        // library, so that a difference between these ways of reading shows as a stale answer.
        if (dice < 74)
            return readFonts("/fonts?id=" + joined(m_round.fonts));
        if (dice < 78)
            return readFonts(fontPath);
        if (dice < 82)
            return readFonts("/fonts");
        if (dice < 86)
            return readMemberships();
        if (dice < 90)
            return readGroups();
        if (dice < 93) {
            const int group = anyGroup();
            return readGroup(group, QStringLiteral("member:%1:").arg(group), "1", "0");
        }
        if (dice < 96)
            return readGroup(HiddenGroupId, QStringLiteral("hidden:"), "1", "0");
        if (dice < 98)
            return readGroup(ActiveGroupId, QStringLiteral("active:"), "1", "0");
        // The flags are the other way round here: a font listed as inactive has "active" at "0".
        // One that is missing is either active or hidden.
        return readGroup(InactiveGroupId, QStringLiteral("active:"), "0", "1");
    }

    Round &m_round;
    const int m_index;
    QRandomGenerator m_random;
    int m_serial = 0;
    // Id and name of the groups this client created and has not yet tried to delete.
    QList<QPair<int, QString>> m_groups;
};

// The writes of one key. A value read at [sent, answered] is one that some
// write may have left there: one done or without answer, or the first value,
// that no write done before the reading began had certainly replaced (begun
// after it was answered).
struct History
{
    // The value before the first write of the round.
    QString initial;
    QVector<Event> writes;

    // Empty when the value may be there; else why not.
    QString fault(const QString &value, qint64 sent, qint64 answered, qint64 start) const
    {
        // The starting value counts as answered before all time, so a single write that was done
        // before the reading began rules it out, unless a write gave the same value again, which
        // the loop below finds.
        if (value == initial && !replaced(std::numeric_limits<qint64>::min(), sent))
            return QString();
        // One write that explains the value is enough; flags such as "1" are given by many. Say A
        // ran from 10 to 20 and B, done, from 30 to 40. A reading sent at 50 may not show A, since
        // B began after A's answer and ended before the reading. Had B begun at 15, the two would
        // overlap, their order would be unknown and both values would pass. A reading sent at 35
        // may show either, as B was still under way.
        for (const Event &write : writes) {
            if (write.value == value && write.sent < answered && !replaced(write.answered, sent))
                return QString();
        }
        // Only for the message: the done write answered last before the reading, which is the
        // likeliest one to have been lost.
        const Event *newest = nullptr;
        for (const Event &write : writes) {
            if (write.done && write.answered < sent && (!newest || write.answered > newest->answered))
                newest = &write;
        }
        if (!newest)
            return QStringLiteral("no write gave it");
        return QStringLiteral("\"%1\" was done before (%2, sent at %3 ms, answered at %4 ms)")
            .arg(newest->value, QString::fromUtf8(newest->request))
            .arg((newest->sent - start) / 1000000)
            .arg((newest->answered - start) / 1000000);
    }

private:
    // Whether a write done, begun after `answered`, was answered before `before`.
    bool replaced(qint64 answered, qint64 before) const
    {
        // A write without an answer may have taken effect at any time after it was sent, so no
        // other write is known to have come later.
        if (answered == Never)
            return false;
        for (const Event &other : writes) {
            // Both comparisons are strict and only done writes count. Whatever overlaps is left
            // undecided in the service's favour.
            if (other.done && other.sent > answered && other.answered < before)
                return true;
        }
        return false;
    }
};

} // namespace overlaptest

using namespace overlaptest;

class TestOverlappingWork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesAnsweredDoneOutliveTheEnd();

private:
    // What went wrong in one round. A round fails if kinds has an entry; findings are only the
    // texts to print.
    struct Outcome
    {
        QStringList findings;
        QMap<QString, int> kinds; // finding kind and its count
        void add(const QString &kind, const QString &text)
        {
            ++kinds[kind];
            // Keeps at most five texts of a kind, as one lost write can make hundreds of readings
            // stale. The count goes on, so the summary has the full number.
            if (kinds.value(kind) <= 5)
                findings.append(kind + QLatin1String(": ") + text);
        }
    };
    void runRound(int round, quint32 seed, int clients, Outcome &outcome);
    static void endService(QProcess &service, const char *which, Outcome &outcome, qint64 *endMs = nullptr);
    static QStringList leftOver(const QString &runFolder);

    // Holds both font folders for the whole run; each round uses them again with a new user of its
    // own.
    QTemporaryDir m_work;
    QString m_written;
    QString m_bulk;
};

void TestOverlappingWork::initTestCase()
{
    // The fonts written, in a folder of the user's, not the system's, whose
    // fonts cannot be deactivated; and the installed faces, that a scan adds
    // while the clients work. Hard links where the file system allows.
    const auto place = [](const QString &from, const QString &to) {
        // link() fails, for instance, when the two paths lie on different file systems; then the
        // face is copied.
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0
            || QFile::copy(from, to);
    };
    m_written = m_work.path() + QLatin1String("/written");
    m_bulk = m_work.path() + QLatin1String("/bulk");
    QVERIFY(QDir().mkpath(m_written) && QDir().mkpath(m_bulk));
    QStringList written = {orvtest::dejaVuSans(), orvtest::dejaVuSansBold(), orvtest::dejaVuSerif(),
                           orvtest::dejaVuSansMono()};
    const QDir liberation(QStringLiteral("/usr/share/fonts/truetype/liberation2"));
    for (const QString &name : liberation.entryList({QStringLiteral("*.ttf")}, QDir::Files))
        written << liberation.filePath(name);
    // The four faces named above are not enough, so at least eight must come from the folder. If
    // that folder is missing, its list is empty and the test stops here.
    QVERIFY(written.size() >= 12);
    // The files keep their own names. QFile::copy does not overwrite, so two faces with the same
    // file name would fail here instead of leaving one font fewer than expected.
    for (const QString &face : qAsConst(written))
        QVERIFY(QFile::copy(face, m_written + QLatin1Char('/') + QFileInfo(face).fileName()));
    const QStringList faces = orvtest::installedFaces(std::numeric_limits<int>::max());
    QVERIFY(faces.size() >= 100);
    // The index in front keeps faces apart that have the same file name in different folders: the
    // eighth becomes "7-" and its name.
    for (int i = 0; i < faces.size(); ++i)
        QVERIFY(place(faces.at(i), m_bulk + QStringLiteral("/%1-").arg(i) + QFileInfo(faces.at(i)).fileName()));
}

void TestOverlappingWork::writesAnsweredDoneOutliveTheEnd()
{
    const int rounds = environmentNumber("ORV_OVERLAP_ROUNDS", 3);
    const int clients = environmentNumber("ORV_OVERLAP_CLIENTS", 12);
    // A given seed is used as it is. The seed of a round is this one plus the round's index, so if
    // a run starts with 100, its third round prints 102; a run of one round started with 102 then
    // draws the same numbers.
    const quint32 seed = qEnvironmentVariableIsSet("ORV_OVERLAP_SEED")
        ? quint32(qEnvironmentVariable("ORV_OVERLAP_SEED").toUInt())
        : QRandomGenerator::global()->generate();
    QStringList failed;
    // For each kind of finding, the number of rounds that had it; times counts the findings
    // themselves. A kind seen 40 times in one round out of ten is thus told from one seen in all
    // of them.
    QMap<QString, int> roundsWith;
    QMap<QString, int> times;
    for (int round = 0; round < rounds; ++round) {
        Outcome outcome;
        runRound(round, seed + quint32(round), clients, outcome);
        // A failed QVERIFY or QCOMPARE inside runRound returns only from runRound. Without this
        // check the loop would go on after a round that was broken off.
        if (QTest::currentTestFailed())
            return;
        for (auto it = outcome.kinds.cbegin(); it != outcome.kinds.cend(); ++it) {
            ++roundsWith[it.key()];
            times[it.key()] += it.value();
        }
        for (const QString &finding : qAsConst(outcome.findings))
            qWarning().noquote() << QStringLiteral("round %1 (seed %2):").arg(round + 1).arg(seed + quint32(round))
                                 << finding;
        if (!outcome.kinds.isEmpty())
            failed << QString::number(seed + quint32(round));
    }
    QStringList summary;
    for (auto it = roundsWith.cbegin(); it != roundsWith.cend(); ++it)
        summary << QStringLiteral("%1 in %2 of %3 rounds (%4 in all)")
                       .arg(it.key())
                       .arg(it.value())
                       .arg(rounds)
                       .arg(times.value(it.key()));
    // Findings do not stop the loop, so the failure comes only after the last round and names the
    // seeds of all the rounds that had any.
    QVERIFY2(failed.isEmpty(), qPrintable(summary.join(QLatin1String("; ")) + QLatin1String("; seeds ")
                                          + failed.join(QLatin1Char(' '))));
}

// Expects SIGTERM to have been sent already. Waits for the end and sorts it into a hang, a death
// by signal, a non-zero exit status or, with nothing added, a proper end. After a hang endMs is
// left as the caller set it.
void TestOverlappingWork::endService(QProcess &service, const char *which, Outcome &outcome, qint64 *endMs)
{
    QElapsedTimer timer;
    timer.start();
    if (!service.waitForFinished(EndBoundMs)) {
        // Where it hangs, for whoever reads the failure.
        const orvtest::ProcessResult stacks = orvtest::runProcess(
            QStringLiteral("gdb"),
            {"-p", QString::number(service.processId()), "-batch", "-ex", "thread apply all bt 15"}, 60000);
        outcome.add(QStringLiteral("hang"),
                    QStringLiteral("the %1 service had not ended %2 s after SIGTERM; its threads:\n%3")
                        .arg(QLatin1String(which))
                        .arg(EndBoundMs / 1000)
                        .arg(QString::fromLocal8Bit(stacks.output.right(12000))));
        // The stacks must be taken before this. Killing the service also closes its connections,
        // which releases clients that still wait for an answer, so that their threads can be
        // joined.
        service.kill();
        service.waitForFinished(orvtest::HangMs);
        return;
    }
    if (endMs)
        *endMs = timer.elapsed();
    if (service.exitStatus() != QProcess::NormalExit)
        outcome.add(QStringLiteral("died by a signal"), QStringLiteral("the %1 service, signal %2")
                                                            .arg(QLatin1String(which))
                                                            .arg(service.exitCode()));
    else if (service.exitCode() != 0)
        outcome.add(QStringLiteral("exit status"),
                    QStringLiteral("the %1 service ended with %2").arg(QLatin1String(which)).arg(service.exitCode()));
}

// Processes still running with the round's environment: the service's
// children outliving it.
QStringList TestOverlappingWork::leftOver(const QString &runFolder)
{
    // Entries in environ are each ended by a null byte. With one in front as well, the mark
    // matches whole entries only: a folder whose path merely begins with this one does not match,
    // nor does a variable whose name merely ends the same way. The null byte put before the
    // contents lets the very first entry match too.
    const QByteArray mark = "XDG_RUNTIME_DIR=" + QFile::encodeName(runFolder) + '\0';
    QStringList processes;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // Processes that have ended meanwhile or whose environment may not be read are passed
        // over.
        if (environ.open(QIODevice::ReadOnly) && ('\0' + environ.readAll()).contains('\0' + mark))
            processes << pid + QLatin1Char(' ') + programtest::UserEnvironment::commandLine(pid.toInt()).join(' ');
    }
    return processes;
}

// One session from start to restart: a first scan gives the fonts to be written, the bulk faces
// are installed, the clients start once that second scan runs, and SIGTERM ends the service among
// their requests. Then all notes are judged, first the answers of the running service, then what a
// second service reads from the same user's files. A failed QVERIFY leaves the round at once;
// other faults go to outcome and the round continues.
void TestOverlappingWork::runRound(int round, quint32 seed, int clientCount, Outcome &outcome)
{
    QRandomGenerator random(seed);
    programtest::UserEnvironment user;
    user.installFonts({m_written});
    QFile::remove(user.file(QStringLiteral("fontslog"))); // a fresh library: the first scan
    const QString userFonts = user.home() + QLatin1String("/.local/share/fonts");
    QVERIFY(QDir().mkpath(userFonts));
    user.storePort(programtest::freePort());
    const QString portFile = user.root.path() + QLatin1String("/port");
    const auto logTail = [&user](const char *log) {
        QFile file(user.root.path() + QLatin1Char('/') + QLatin1String(log));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(3000)) : QString();
    };
    const auto start = [&](QProcess &service, const char *log) {
        // The file of the service before must go first, or the wait below would end at once with
        // the old content.
        QFile::remove(portFile);
        user.startService(service, portFile, user.root.path() + QLatin1Char('/') + QLatin1String(log));
        service.waitForStarted();
        // Also ends if the service dies early; the port is then 0 and the caller reports the log.
        orvtest::waitUntilOrEnded(service, [&] { return QFileInfo(portFile).size() > 0; });
        QFile file(portFile);
        return file.open(QIODevice::ReadOnly) ? quint16(file.readAll().trimmed().toUInt()) : quint16(0);
    };

    // Declared before the clients, which keep a reference to it, and so destroyed after them.
    Round shared;
    QProcess service;
    shared.port = start(service, "service.log");
    QVERIFY2(shared.port != 0, qPrintable(logTail("service.log")));
    shared.service = service.processId();
    // The fonts written come from the first scan.
    const int written = QDir(m_written).entryList(QDir::Files).size();
    QJsonArray library;
    // Until the service has finished its first scan the list may be short or empty; a failed
    // exchange also counts as empty and is tried again.
    orvtest::waitFor([&] {
        library = jsonArray(exchange(shared.port, "GET", "/fonts"));
        return library.size() >= written;
    });
    // Exactly as many as there are files: more would mean that fonts from elsewhere are in the
    // library and would be written to as well.
    QVERIFY2(library.size() == written,
             qPrintable(QStringLiteral("%1 of %2 faces; ").arg(library.size()).arg(written) + logTail("service.log")));
    for (const QJsonValue &font : qAsConst(library))
        shared.fonts.append(font.toObject().value(QStringLiteral("id")).toInt());
    // Clients choose a font by its index, so a fixed order is needed for the same seed to choose
    // the same fonts again.
    std::sort(shared.fonts.begin(), shared.fonts.end());
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("shared %1").arg(i);
        const Answer made = exchange(shared.port, "POST", "/groups", "{\"name\":\"" + name.toUtf8() + "\"}");
        QCOMPARE(made.status, 201);
        shared.groups.append(QJsonDocument::fromJson(made.body).object().value(QStringLiteral("id")).toInt());
        shared.groupNames.append(name);
    }

    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < clientCount; ++i) {
        // Clients of one round get consecutive seeds, and rounds lie 31 apart: seed 2 gives 62, 63
        // and so on, seed 3 starts at 93. Up to 31 clients, neighbouring rounds therefore share no
        // seed.
        clients.push_back(std::make_unique<Client>(shared, i, seed * 31u + quint32(i)));
        // The thread is only created here and starts further down. It gets a plain pointer; the
        // Client belongs to the vector declared before the threads and outlives them.
        threads.emplace_back(QThread::create([client = clients.back().get()] { client->run(); }));
    }
    // The user installs the faces: the service scans them while the clients
    // work.
    for (const QString &name : QDir(m_bulk).entryList(QDir::Files))
        QVERIFY(::link(QFile::encodeName(m_bulk + QLatin1Char('/') + name).constData(),
                       QFile::encodeName(userFonts + QLatin1Char('/') + name).constData()) == 0);
    // The first mark comes from the scan of the written fonts, the second shows that the scan of
    // the faces just installed has begun. The clients start only then, so that their work really
    // overlaps with it.
    orvtest::waitFor([&] { return user.read(QStringLiteral("fontslog")).count("||||1||||") >= 2; });
    QVERIFY2(user.read(QStringLiteral("fontslog")).count("||||1||||") >= 2, "the fonts installed are not scanned");
    // The zero point for the milliseconds in all messages of the round.
    const qint64 started = now();
    for (auto &thread : threads)
        thread->start();

    // The end: at a random moment, in one round of three right after the
    // next activity change answered then.
    const int delayMs = int(random.bounded(300, 4000));
    const bool afterActivityChange = random.bounded(3) == 0;
    QThread::msleep(ulong(delayMs));
    const QByteArray scanLog = user.read(QStringLiteral("fontslog"));
    // More marks of the first kind than of the second are taken as a scan still running. This goes
    // only into the closing line of the round.
    const char *scan = scanLog.count("||||1||||") > scanLog.count("||||2||||") ? "during" : "after";
    if (service.state() != QProcess::Running)
        outcome.add(QStringLiteral("ended before SIGTERM"), logTail("service.log"));
    if (afterActivityChange) {
        shared.endAfterActivityChange = true;
        // Gives the clients up to two seconds, 200 times 10 ms, to get an activity change
        // answered.
        for (int i = 0; i < 200 && !shared.ended; ++i)
            QThread::msleep(10);
        shared.endAfterActivityChange = false;
    }
    // Reached in both cases. If a client has sent the signal, the exchange finds ended already set
    // and nothing is sent twice; if none did, or no client was asked to, the signal goes out here.
    if (!shared.ended.exchange(true)) {
        shared.terminated = now();
        ::kill(pid_t(shared.service), SIGTERM);
    }
    // Stays -1 in the closing line if the service hangs.
    qint64 endMs = -1;
    endService(service, "working", outcome, &endMs);
    // Only now, after the service has ended. Joining the threads must come before the clients'
    // lists are read below.
    shared.stop = true;
    for (auto &thread : threads)
        thread->wait();

    QStringList left;
    // Children get some time to end after the service; only those still there when the wait is
    // over are reported.
    orvtest::waitFor([&] {
        left = leftOver(user.runFolder());
        return left.isEmpty();
    });
    if (!left.isEmpty())
        outcome.add(QStringLiteral("left running"), left.join(QLatin1String("; ")));

    // Every write by its key; then each reading against them.
    QHash<QString, History> histories;
    // Gives the history of a key, made with its starting value on first use, so that a key nobody
    // wrote can be judged as well. The reference holds only until the next call, which may insert
    // and move the entries.
    const auto history = [&](const QString &key) -> History & {
        // Has to be asked first, as the access in the next line inserts the key.
        const bool made = histories.contains(key);
        History &h = histories[key];
        if (made)
            return h;
        // The values before the clients begin: fonts are active, shared groups have the names they
        // were created with, notes are empty, and fonts are neither hidden nor in a shared group.
        // For "name:7" the part after the colon is looked up in groups, and the index found picks
        // the name.
        if (key.startsWith(QLatin1String("active:")))
            h.initial = QStringLiteral("1");
        else if (key.startsWith(QLatin1String("name:")))
            h.initial = shared.groupNames.value(shared.groups.indexOf(key.section(QLatin1Char(':'), 1).toInt()));
        else if (!key.startsWith(QLatin1String("note:")))
            h.initial = QStringLiteral("0");
        return h;
    };
    int requests = 0;
    int done = 0;
    int unanswered = 0;
    for (const auto &client : clients) {
        requests += client->requests;
        for (const QString &text : qAsConst(client->unexpected))
            outcome.add(QStringLiteral("unexpected answer"), text);
        for (const Event &write : qAsConst(client->writes)) {
            history(write.key).writes.append(write);
            // Counts values, not requests: a PATCH that sets both a note and the hidden flag adds
            // two.
            done += write.done ? 1 : 0;
            unanswered += write.answered == Never ? 1 : 0;
        }
    }
    // A loop of its own, since a reading has to be held against the writes of all clients, not
    // just of those already gone through.
    for (const auto &client : clients) {
        for (const Reading &reading : qAsConst(client->readings)) {
            QStringList faults;
            for (const auto &value : reading.values) {
                const QString fault = history(value.first).fault(value.second, reading.sent, reading.answered, started);
                if (!fault.isEmpty())
                    faults << QStringLiteral("%1 \"%2\": %3").arg(value.first, value.second, fault);
            }
            // With any set, the reading is at fault only if none of its values is possible;
            // otherwise one impossible value is enough.
            if (reading.any ? faults.size() == reading.values.size() : !faults.isEmpty())
                outcome.add(QStringLiteral("stale answer"), QStringLiteral("%1 sent at %2 ms gave %3")
                                                                .arg(QString::fromUtf8(reading.request))
                                                                .arg((reading.sent - started) / 1000000)
                                                                .arg(faults.join(QLatin1String(" or "))));
        }
    }

    // What is on disk, as a restarted service reads it.
    QProcess restarted;
    const quint16 port = start(restarted, "restarted.log");
    if (port == 0) {
        outcome.add(QStringLiteral("no restart"), logTail("restarted.log"));
    } else {
        // What the restarted service shows, under the same keys as the events, so that the same
        // check can be used for it.
        QMap<QString, QString> stored;
        for (const QJsonValue &value : jsonArray(exchange(port, "GET", "/fonts?id=" + joined(shared.fonts)))) {
            const QJsonObject font = value.toObject();
            const int id = font.value(QStringLiteral("id")).toInt();
            stored.insert(QStringLiteral("note:%1").arg(id), font.value(QStringLiteral("userNote")).toString());
            stored.insert(QStringLiteral("hidden:%1").arg(id),
                          font.value(QStringLiteral("isHidden")).toBool() ? "1" : "0");
            stored.insert(QStringLiteral("active:%1").arg(id),
                          font.value(QStringLiteral("activityType")).toInt() == 0 ? "0" : "1");
        }
        // Hidden fonts leave their groups: all are shown before the
        // memberships are read.
        for (int font : qAsConst(shared.fonts)) {
            if (!stored.contains(QStringLiteral("note:%1").arg(font)))
                outcome.add(QStringLiteral("lost write"), QStringLiteral("font %1 is gone").arg(font));
            // The answer names only memberships that exist. Starting from "0" makes a missing one
            // a value that is checked, so that a lost addition is found too.
            for (int group : qAsConst(shared.groups))
                stored.insert(QStringLiteral("member:%1:%2").arg(group).arg(font), QStringLiteral("0"));
            // The hidden flag itself was put into stored before this, so making the font visible
            // does not change what is compared.
            if (stored.value(QStringLiteral("hidden:%1").arg(font)) == QLatin1String("1"))
                QCOMPARE(exchange(port, "PATCH", "/fonts/" + QByteArray::number(font), "{\"isHidden\":false}").status,
                         204);
        }
        const QByteArray memberships = "/group_memberships?groupId=" + joined(shared.groups);
        for (const QJsonValue &value : jsonArray(exchange(port, "GET", memberships))) {
            const QJsonObject membership = value.toObject();
            const QString key = QStringLiteral("member:%1:%2")
                                    .arg(membership.value(QStringLiteral("groupId")).toInt())
                                    .arg(membership.value(QStringLiteral("fontId")).toInt());
            if (stored.contains(key))
                stored.insert(key, QStringLiteral("1"));
        }
        for (auto it = histories.cbegin(); it != histories.cend(); ++it) {
            // Each name a client tried to create starts as missing, and the list below turns those
            // found to "1". This way both a group that was lost and one that came back after its
            // deletion are noticed.
            if (it.key().startsWith(QLatin1String("group:")))
                stored.insert(it.key(), QStringLiteral("0"));
        }
        for (const QJsonValue &value : jsonArray(exchange(port, "GET", "/groups?user_defined=true"))) {
            const QJsonObject group = value.toObject();
            const int id = group.value(QStringLiteral("id")).toInt();
            const QString name = group.value(QStringLiteral("name")).toString();
            if (shared.groups.contains(id))
                stored.insert(QStringLiteral("name:%1").arg(id), name);
            else
                stored.insert(QStringLiteral("group:") + name, QStringLiteral("1"));
        }
        for (int group : qAsConst(shared.groups)) {
            if (!stored.contains(QStringLiteral("name:%1").arg(group)))
                outcome.add(QStringLiteral("lost write"), QStringLiteral("group %1 is gone").arg(group));
        }
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            // Read at Never - 1, later than any answered write, so all done writes count as
            // finished before it. A write without an answer still has the time Never and remains
            // possible. If a note's last write was done without another overlapping it, only that
            // note passes, or one from an unanswered write.
            const QString fault = history(it.key()).fault(it.value(), Never - 1, Never - 1, started);
            if (!fault.isEmpty())
                outcome.add(QStringLiteral("lost write"),
                            QStringLiteral("%1 is \"%2\" after a restart; %3").arg(it.key(), it.value(), fault));
        }
        // The second service has to end properly too; reading what the first one left must not
        // make it hang or crash.
        programtest::signalService(restarted, SIGTERM);
        endService(restarted, "restarted", outcome);
    }
    // Printed for good rounds as well, so that the log shows how much work there was, whether the
    // signal fell into the scan, and the seed to play the round again.
    qInfo().noquote() << QStringLiteral("round %1 (seed %2): %3 clients, %4 requests, %5 writes done, %6 unanswered; "
                                        "SIGTERM %7 ms after the clients started%8 %9 the scan; ended in %10 ms")
                             .arg(round + 1)
                             .arg(seed)
                             .arg(clientCount)
                             .arg(requests)
                             .arg(done)
                             .arg(unanswered)
                             .arg((shared.terminated - started) / 1000000)
                             .arg(afterActivityChange ? QStringLiteral(", after an activity change,") : QString())
                             .arg(QLatin1String(scan))
                             .arg(endMs);
}

ORV_REGISTER_TEST(TestOverlappingWork)
#include "tst_overlappingwork.moc"
