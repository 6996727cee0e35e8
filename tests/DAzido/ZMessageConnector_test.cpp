/*
 * Checks the path of errors and log lines from the connector that raises them, through owners, to
 * a window and to the process-wide sink. Signals go from connector to connector or into slots,
 * while the sink is reached through a cell that exists between the toolkit's start and shut-down.
 * RecordingSink writes to the shared g_events list, so the order of signal and sink calls can be
 * compared. The last tests cover delivery from another thread and messages sent after the
 * shut-down.
 */
#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZMessageConnector.h"
#include "DAzido/ZMessageSink.h"

namespace
{
// Records the order in which the signal and the sink see a message.
QStringList g_events;

class RecordingSink : public ZMessageSink
{
public:
    void Error(QString text) override { g_events << "sink error " + text; }
    void Log(QString text, QVariant value) override
    {
        // The value is appended only if valid, so a plain line and a tagged one leave different
        // entries.
        g_events << "sink log " + text + (value.isValid() ? " " + value.toString() : QString());
    }
};

class Owner : public QObject, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)

public:
    explicit Owner(int id) : m_id(id) {}
    // A child's log line climbs one level, tagged with this owner's number.
    void Adopt(ZMessageProvider& child)
    {
        child.Connector()->ConnectLog(this, SLOT(_Log(QString,QVariant)));
        // Errors pass from signal to signal without a new Error call on the owner's connector, so
        // the sink does not hear them a second time.
        child.Connector()->ForwardErrors(Connector());
    }

public Q_SLOTS:
    // Drops the value sent by the child and puts m_id in its place. As this is a new Log call, it
    // emits and reaches the sink on its own account.
    void _Log(QString text, QVariant) { Connector()->Log(text, m_id); }

private:
    int m_id;
};

class Window : public QObject
{
    Q_OBJECT

public:
    QStringList errors;
public Q_SLOTS:
    void onErrorMessage(QString text) { errors << text; }
};

// Not a QObject: a provider needs only its connector to send messages.
struct Worker : ZMessageProvider
{
};

// Starts the toolkit for one test and stops it afterwards.
class MessageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The list is shared by the tests in this file, so entries of an earlier test would spoil
        // the comparisons.
        g_events.clear();
        ToolkitModule::Init();
    }
    void TearDown() override { ToolkitModule::Shutdown(); }
};
}

TEST_F(MessageTest, ErrorEmitsThenCallsSinkAndKeepsLastError)
{
    // The sink lives on the stack, so the test sets the cell back to null before it ends;
    // otherwise the cell would point to a destroyed object.
    RecordingSink sink;
    *ToolkitModule::State()->sink = &sink;
    ZMessageConnector c;
    QObject::connect(&c, &ZMessageConnector::errorMessage, [](const QString& t) { g_events << "signal " + t; });
    c.Error("disk full");
    EXPECT_EQ(g_events, (QStringList{"signal disk full", "sink error disk full"}));
    EXPECT_EQ(c.LastError(), "disk full");
    *ToolkitModule::State()->sink = nullptr;
}

TEST_F(MessageTest, LogWithoutSinkOnlyEmitsAndKeepsTheValue)
{
    ZMessageConnector c;
    QSignalSpy spy(&c, &ZMessageConnector::logMessage);
    c.Log("plain");
    c.Log("tagged", -1);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), "plain");
    // value<QVariant>() gives the sent value whether or not it sits inside another QVariant.
    EXPECT_FALSE(spy[0][1].value<QVariant>().isValid());
    EXPECT_EQ(spy[1][1].value<QVariant>().toInt(), -1);
    EXPECT_TRUE(g_events.isEmpty());
    EXPECT_TRUE(c.LastError().isEmpty());
}

TEST_F(MessageTest, ChildErrorReachesWindowOnceAndLogsClimbWithOwnerNumber)
{
    RecordingSink sink;
    *ToolkitModule::State()->sink = &sink;
    Window window;
    Owner owner(1007);
    owner.Connector()->ConnectErrors(&window, SLOT(onErrorMessage(QString)));
    QSignalSpy ownerLog(owner.Connector(), &ZMessageConnector::logMessage);
    Worker child;
    owner.Adopt(child);

    child.Connector()->Error("Exception %2 in x");
    EXPECT_EQ(window.errors, QStringList{"Exception %2 in x"});
    // The sink hears the error once, from the connector that raised it.
    EXPECT_EQ(g_events, QStringList{"sink error Exception %2 in x"});

    child.Connector()->Log("step");
    ASSERT_EQ(ownerLog.count(), 1);
    EXPECT_EQ(ownerLog[0][1].value<QVariant>().toInt(), 1007);
    // Every Log call reaches the sink: the owner's relay (inside the child's emit) and the child's own.
    EXPECT_EQ(g_events.mid(1), (QStringList{"sink log step 1007", "sink log step"}));

    // This cast works only through the Q_INTERFACES line in Owner; without it qobject_cast would
    // not find the interface.
    EXPECT_EQ(qobject_cast<ZMessageProvider*>(&owner), static_cast<ZMessageProvider*>(&owner));
    *ToolkitModule::State()->sink = nullptr;
}

TEST_F(MessageTest, ForwardLogReemitsOnTheOtherConnector)
{
    ZMessageConnector a, b;
    a.ForwardLog(&b);
    QSignalSpy spy(&b, &ZMessageConnector::logMessage);
    a.Log("x", 3);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), "x");
    EXPECT_EQ(spy[0][1].value<QVariant>().toInt(), 3);
}

TEST_F(MessageTest, ErrorsFromAWorkerThreadArriveQueued)
{
    Window window;
    ZMessageConnector c;
    c.ConnectErrors(&window, &Window::onErrorMessage);
    std::unique_ptr<QThread> t(QThread::create([&] { c.Error("from worker"); }));
    t->start();
    // Waiting makes sure the error was emitted before the check. The window belongs to this
    // thread, so Qt queues the call, and it arrives only when processEvents runs.
    t->wait();
    EXPECT_TRUE(window.errors.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.errors, QStringList{"from worker"});
}

// Uses no fixture, because the shut-down has to come in the middle of the test.
TEST(MessageAfterShutdown, StillEmitsAndCallsNoSink)
{
    g_events.clear();
    ToolkitModule::Init();
    // Stays registered when the toolkit shuts down, so the empty event list shows that a late
    // error no longer reaches it.
    RecordingSink sink;
    *ToolkitModule::State()->sink = &sink;
    ToolkitModule::Shutdown();
    ZMessageConnector c;
    QSignalSpy spy(&c, &ZMessageConnector::errorMessage);
    c.Error("late");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(g_events.isEmpty());
}

#include "ZMessageConnector_test.moc"
