/*
 * Checks that a program start finds out whether another one already holds the same identifier and,
 * if so, hands its arguments over instead of running on. The payload and path tests are plain
 * function calls, while the others build instances around a fresh identifier. Tests that need a
 * real second process start this test program again with a role and the identifier in the
 * environment, and the child tests do nothing without that role. Messages reach the first instance
 * through its event loop, so the parent has to keep waiting with events running until the signals
 * have arrived.
 */
#include "ui/shell/ZSingleApplication.h"
#include "ui/shell/ZSingleInstance.h"
#include "ui/shell/ZAppIdentity.h"

#include "support/ChildProcess.h"
#include "support/UiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace
{
// A random part in each identifier keeps a lock or socket left by another test or run from being
// met by mistake.
QString FreshId()
{
    return QStringLiteral("Zelvan - test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Keeps what the parent wanted forwarded: the program name goes with mid(1), and the test runner's
// own switches are filtered out, so "--gtest_filter=X a.qvid" leaves "a.qvid".
QStringList ChildArguments()
{
    QStringList args = QCoreApplication::arguments().mid(1);
    // remove_if moves the kept items to the front in their old order, and erase then cuts the
    // leftover tail. The order matters because the parent compares the whole list.
    args.erase(std::remove_if(args.begin(), args.end(), [](const QString& a) { return a.startsWith("--gtest"); }),
               args.end());
    return args;
}
}

TEST(ZSingleInstance, PayloadCarriesAnyTextExactly)
{
    // An empty list and a list of one empty string are separate cases, as the decoder must not
    // merge them. The last case mixes quotes, an empty item and non-Latin text, which joining the
    // items with a separator or quotes would easily spoil.
    const QList<QStringList> cases = {
        {},
        {QString()},
        {QStringLiteral("a.qvid")},
        {QStringLiteral("/x/say \"hi\".qvid"), QStringLiteral("b\"\"c"), QString(), QStringLiteral("\u00e9t\u00e9 \u6f22")},
    };
    for (const QStringList& items : cases) {
        char kind = 0;
        QStringList back;
        ASSERT_TRUE(ZSingleInstance::DecodePayload(ZSingleInstance::EncodePayload('A', items), kind, back));
        EXPECT_EQ(kind, 'A');
        EXPECT_EQ(back, items);
    }
    // One good payload is the base for the damaged ones below, so each refusal comes from a single
    // change.
    const QByteArray good = ZSingleInstance::EncodePayload('A', {QStringLiteral("abc")});
    char kind = 0;
    QStringList back;
    EXPECT_FALSE(ZSingleInstance::DecodePayload(good.left(good.size() - 1), kind, back)) << "truncated";
    EXPECT_FALSE(ZSingleInstance::DecodePayload(good + "x", kind, back)) << "trailing bytes";
    EXPECT_FALSE(ZSingleInstance::DecodePayload(QByteArray("Z") + good.mid(1), kind, back)) << "unknown kind";
    QByteArray huge = good;
    huge[8] = char(0x7f); // item length far beyond the data
    EXPECT_FALSE(ZSingleInstance::DecodePayload(huge, kind, back));
    // A message of kind 'M' needs an item, whereas kind 'A' accepts the empty list, as the first
    // case above shows.
    EXPECT_FALSE(ZSingleInstance::DecodePayload(ZSingleInstance::EncodePayload('M', {}), kind, back));
}

TEST(ZSingleInstance, RelativeArgumentsResolveAgainstTheStartFolder)
{
    // Relative names are joined to the folder and their dots worked out: "../b/c.qvid" from
    // /home/u/work gives /home/u/b/c.qvid. The empty argument must stay empty and not turn into
    // the folder itself.
    EXPECT_EQ(ZSingleApplication::ResolveArguments(
                  {QStringLiteral("a.qvid"), QStringLiteral("../b/c.qvid"), QStringLiteral("/abs/d.qvid"), QString()},
                  QStringLiteral("/home/u/work")),
              (QStringList{QStringLiteral("/home/u/work/a.qvid"), QStringLiteral("/home/u/b/c.qvid"),
                           QStringLiteral("/abs/d.qvid"), QString()}));
    // The exact text is pinned because instances meet by identifier; with a different text a new
    // start would not find one running under this one.
    EXPECT_EQ(ZAppIdentity::SingleInstanceId(), QStringLiteral("Zelvan - Quillis Video 1.0"));
}

TEST(ZSingleInstance, MeetingPlaceIsPrivate)
{
    ZSingleInstance first(FreshId());
    ASSERT_TRUE(first.isPrimary());
    EXPECT_FALSE(first.isRunning());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(first.socketPath()).constData(), &st), 0);
    // The mask 077 picks the rights of group and others: mode 0600 gives 0, while 0644 would give
    // 044 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "socket open to others";
    // The folder of the lock is checked too, since its rights decide who else can reach the
    // entries inside it.
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(first.lockPath()).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    ZSingleInstance second(first.identifier()); // same process, lock held: it is the second
    EXPECT_TRUE(second.isRunning());
    EXPECT_FALSE(second.isPrimary());
}

// Child side: a second start that forwards its arguments, then an empty list.
TEST(SingleInstanceChild, Forward)
{
    // Both values come from the parent test. In an ordinary run the role is not set, and the test
    // skips itself.
    const QString id = qEnvironmentVariable("QUILLIS_SI_ID");
    if (qEnvironmentVariable("QUILLIS_SI_ROLE") != QStringLiteral("forward"))
        GTEST_SKIP() << "runs only as a child";
    ZSingleInstance second(id);
    ASSERT_TRUE(second.isRunning());
    // The names are resolved here, in the sender, because the receiver may have another current
    // folder.
    EXPECT_TRUE(second.sendArguments(ZSingleApplication::ResolveArguments(ChildArguments(), QDir::currentPath()), 5000));
    // A start without arguments must arrive as a message of its own, so the parent expects two
    // signals.
    EXPECT_TRUE(second.sendArguments({}, 5000));
}

// Child side: a first instance that holds the identifier until it is killed.
TEST(SingleInstanceChild, HoldUntilKilled)
{
    if (qEnvironmentVariable("QUILLIS_SI_ROLE") != QStringLiteral("hold"))
        GTEST_SKIP() << "runs only as a child";
    ZSingleInstance first(qEnvironmentVariable("QUILLIS_SI_ID"));
    ASSERT_TRUE(first.isPrimary());
    // Printed after the identifier is held, so the parent can rely on it. The flush is needed
    // because output to a pipe is buffered and would otherwise sit here during the sleep.
    fputs("READY\n", stdout);
    fflush(stdout);
    // Keeps the instance alive for the parent to kill; the limit lets the child end by itself if
    // that does not happen.
    QThread::sleep(60);
}

TEST(ZSingleInstance, SecondProcessForwardsItsArgumentsExactly)
{
    ScratchDir dir;
    const QString id = FreshId();
    ZSingleInstance first(id);
    ASSERT_TRUE(first.isPrimary());
    // The spy is set before the child starts, so no early signal is missed.
    QSignalSpy received(&first, &ZSingleInstance::argumentsReceived);

    const QString quoted = dir.File(QStringLiteral("say \"hi\".qvid"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("QUILLIS_SI_ID"), id);
    env.insert(QStringLiteral("QUILLIS_SI_ROLE"), QStringLiteral("forward"));
    auto child = StartChildTest(QStringLiteral("SingleInstanceChild.Forward"), {QStringLiteral("a.qvid"), quoted}, env,
                                dir.Path());
    // This wait must let events run: the first instance answers the child from this same thread,
    // and the child waits for that answer.
    ASSERT_TRUE(WaitFor([&] { return child->state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
    ASSERT_TRUE(WaitFor([&] { return received.count() >= 2; }, 2000));
    // The child was started in the scratch folder, so its bare "a.qvid" must come back as a path
    // there, and the quoted name unchanged.
    EXPECT_EQ(received.at(0).at(0).toStringList(), (QStringList{dir.File(QStringLiteral("a.qvid")), quoted}));
    EXPECT_EQ(received.at(1).at(0).toStringList(), QStringList());
}

TEST(ZSingleInstance, LockOfAKilledInstanceDoesNotBlockANewStart)
{
    const QString id = FreshId();
    QProcessEnvironment env;
    env.insert(QStringLiteral("QUILLIS_SI_ID"), id);
    env.insert(QStringLiteral("QUILLIS_SI_ROLE"), QStringLiteral("hold"));
    auto holder = StartChildTest(QStringLiteral("SingleInstanceChild.HoldUntilKilled"), {}, env);
    QByteArray out;
    // Output can come in pieces, so it is gathered. The wait also stops when the child ends early,
    // and the next check then fails at once instead of after 20 seconds.
    ASSERT_TRUE(WaitFor([&] {
        out += holder->readAllStandardOutput();
        return out.contains("READY") || holder->state() == QProcess::NotRunning;
    }, 20000));
    ASSERT_EQ(holder->state(), QProcess::Running);
    {
        // The inner block destroys this instance before the holder is killed, so it cannot get in
        // the way of the next one.
        ZSingleInstance meanwhile(id);
        EXPECT_TRUE(meanwhile.isRunning()) << "the live holder keeps the lock";
    }
    // A killed process runs no destructors, so nothing it held is tidied up by its own code.
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(10000));

    ZSingleInstance next(id);
    EXPECT_TRUE(next.isPrimary());
    EXPECT_FALSE(next.isRunning());

    // And it is reachable: a forwarding start delivers to it.
    QSignalSpy received(&next, &ZSingleInstance::argumentsReceived);
    // Replaces the "hold" role; the identifier in the environment stays the same.
    env.insert(QStringLiteral("QUILLIS_SI_ROLE"), QStringLiteral("forward"));
    auto child = StartChildTest(QStringLiteral("SingleInstanceChild.Forward"), {QStringLiteral("/p/b.qvid")}, env);
    ASSERT_TRUE(WaitFor([&] { return child->state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(child->exitCode(), 0);
    // One signal is enough here, although the child also sends its empty list afterwards.
    ASSERT_TRUE(WaitFor([&] { return received.count() >= 1; }, 2000));
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("/p/b.qvid")});
}

// A receiver that asks the user waits in an event loop of its own. The connection's
// next message must still come through meanwhile: handed over from inside the socket's
// handler, the socket reports no more data until that handler returns, and the peer's
// disconnect deletes the socket under it.
TEST(ZSingleInstance, ReceiverWaitingInANestedLoopGetsTheNextMessageOfTheConnection)
{
    ZSingleInstance first(FreshId());
    ASSERT_TRUE(first.isPrimary());
    QStringList got;
    bool slotReturned = false;
    QObject::connect(&first, &ZSingleInstance::messageReceived, &first, [&](const QString& message) {
        got << message;
        // Just the first message opens the inner loop; the second is noted and returns at once.
        if (got.size() != 1)
            return;
        QEventLoop askingTheUser;
        // If the second message fails to come, this ends the loop after 5 seconds, so the test
        // fails instead of hanging.
        QTimer::singleShot(5000, &askingTheUser, &QEventLoop::quit);
        // Connected after the outer receiver, so the second message is already in the list when
        // the loop is told to quit.
        QObject::connect(&first, &ZSingleInstance::messageReceived, &askingTheUser, &QEventLoop::quit);
        askingTheUser.exec();
        slotReturned = true;
    });

    // One connection, two messages, each sent once the one before is acknowledged.
    std::atomic<int> acks{0};
    // Read here so that the peer thread need not touch the instance, which belongs to this thread.
    const QString path = first.socketPath();
    std::thread peer([&acks, path] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(5000))
            return;
        for (const char* text : {"first", "second"}) {
            const QByteArray payload = ZSingleInstance::EncodePayload('M', {QString::fromLatin1(text)});
            // A frame is the payload's length in four bytes, highest byte first, and then the
            // payload: 20 bytes would be announced as 00 00 00 14.
            QByteArray frame(4, '\0');
            qToBigEndian(quint32(payload.size()), frame.data());
            socket.write(frame + payload);
            if (!socket.waitForBytesWritten(5000))
                return;
            // The answer may have come in during the write wait; waiting for new data then would
            // run into the timeout, so the buffer is looked at first.
            if (socket.bytesAvailable() < 1 && !socket.waitForReadyRead(5000))
                return;
            char ack = 0;
            if (!socket.getChar(&ack) || ack != 0x06)
                return;
            acks.fetch_add(1);
        }
        socket.disconnectFromServer();
    });
    const bool returned = WaitFor([&] { return slotReturned; }, 20000);
    // Joined before any check that can leave the test, because destroying a thread that is still
    // joinable ends the whole program.
    peer.join();
    ASSERT_TRUE(returned);
    EXPECT_EQ(got.join(QLatin1Char('|')).toStdString(), "first|second");
    EXPECT_EQ(acks.load(), 2);
    // The peer's disconnect is handled (its socket deleted) while the receiver lives on.
    QSignalSpy more(&first, &ZSingleInstance::messageReceived);
    EXPECT_FALSE(more.wait(100));
}
