/*
 * Runs the update check against a small web server on loopback and looks at the signals, the
 * requested addresses and the stored time of the last check. A check first asks for a channel's
 * version line, a number and a date joined by an underscore, and fetches the changelog after that
 * if the number is newer. The fixture gives each test an emptied settings store and its own
 * server, and both outlive the managers built in the tests. RunCheck hands the product and version
 * to the manager before it forces a check.
 */
#include "ui/shell/ZUpdateManager.h"

#include "DAzido/ZSettingsManager.h"

#include "support/LoopbackHttpServer.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

namespace
{
class UpdateCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server is on loopback: no proxy of the environment may stand between.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        // Settings live on disk between runs, so they are kept under a test name and cleared
        // before use.
        store = std::make_unique<ZSettingsManager>(QSettings::UserScope, QStringLiteral("Zelvan"),
                                                   QStringLiteral("UpdateTest"));
        store->settings().clear();
    }

    // Runs one check to its end (all replies in, plus a short grace for late signals).
    void RunCheck(ZUpdateManager& m, const QString& version, bool onDemand)
    {
        // The product and version must be given first, because CheckNow takes just the on-demand
        // flag and the addresses contain both.
        m.CheckIfDue(QStringLiteral("qsd"), version, QString()); // stores the values; not due
        m.CheckNow(onDemand);
        ASSERT_TRUE(WaitFor([&] { return !m.isChecking(); }, 10000));
        QTest::qWait(50);
    }

    // The managers get a bare pointer to this store, so it has to stay alive until they are gone.
    std::unique_ptr<ZSettingsManager> store;
    LoopbackHttpServer server;
};
}

TEST_F(UpdateCheck, ReleaseBuildAsksOnlyTheStableChannel)
{
    struct Case
    {
        // The body of the version page as served, with or without a line end.
        const char* line;
        // Asked for by the user: then "already the latest" is reported too, while an automatic
        // check stays quiet about it.
        bool onDemand;
        int newer;
        int latest;
    };
    const Case cases[] = {
        {"1.0.0.400_2013-08-01", true, 0, 1},  // same version
        {"0.9.5.400_2013-01-01", true, 0, 1},  // older
        {"1.0.0.400_2013-08-01", false, 0, 0}, // same, automatic: silent
        {"1.0.1.400_2013-09-20\n", false, 1, 0},
        {"1.0.10.400_2014-01-01", true, 1, 0}, // 10 > 9 > 1 as numbers
    };
    // The spaces and line end around the text are there to show that the changelog is trimmed.
    server.Serve(QStringLiteral("/qsd/stable/changelog"), "  <p>Faster stitching</p>\n");
    for (const Case& c : cases) {
        // The list is emptied for each case, so the first request and the total belong to this
        // check alone.
        server.requests.clear();
        server.Serve(QStringLiteral("/qsd/stable/version"), c.line);
        ZUpdateManager m(store.get(), server.Base());
        QSignalSpy newer(&m, &ZUpdateManager::NewVersionAvailable);
        QSignalSpy latest(&m, &ZUpdateManager::AlreadyLatestVersion);
        RunCheck(m, QStringLiteral("1.0.0.400"), c.onDemand);
        EXPECT_EQ(newer.count(), c.newer) << c.line;
        EXPECT_EQ(latest.count(), c.latest) << c.line;
        ASSERT_FALSE(server.requests.isEmpty());
        EXPECT_EQ(server.requests.front(), QStringLiteral("/qsd/stable/version?src=qsd/1.0.0.400"));
        // A newer version costs a second request, for the changelog. The download and history
        // addresses are put together without being fetched, which the total of two proves.
        if (c.newer) {
            EXPECT_EQ(server.requests.size(), 2);
            EXPECT_EQ(server.requests.last(), QStringLiteral("/qsd/stable/changelog?src=qsd/1.0.0.400"));
            EXPECT_EQ(m.changeLog, QStringLiteral("<p>Faster stitching</p>"));
            EXPECT_EQ(m.downloadUrl, server.Base() + QStringLiteral("qsd/stable/x64"));
            EXPECT_EQ(m.historyUrl, server.Base() + QStringLiteral("qsd/stable/history?src=qsd/1.0.0.400"));
        } else {
            // Without a newer version the check stops after the version line; the single request
            // also shows that the beta channel was not asked.
            EXPECT_EQ(server.requests.size(), 1);
        }
    }
    ZUpdateManager m(store.get(), server.Base());
    server.Serve(QStringLiteral("/qsd/stable/version"), "1.0.1.400_2013-09-20");
    RunCheck(m, QStringLiteral("1.0.0.400"), false);
    EXPECT_EQ(m.releaseDate, QDate(2013, 9, 20));
    EXPECT_EQ(m.latestVersion.Text(), QStringLiteral("1.0.1.400"));
}

TEST_F(UpdateCheck, BetaBuildAsksBothChannelsAndTheNewestNumberWins)
{
    struct Case
    {
        const char* stable;
        const char* beta;
        // The channel expected to win; it gives both the changelog's address and its text, "beta
        // log" for "beta".
        const char* winner;
        const char* version;
    };
    const Case cases[] = {
        {"1.0.0.400_2013-08-01", "1.0.1.205_2013-09-02", "beta", "1.0.1.205"},
        // Text order would pick the beta line ("9" sorts after "1"); the numbers pick stable.
        {"1.0.10.400_2014-02-01", "1.0.9.100_2014-01-01", "stable", "1.0.10.400"},
        {"unavailable", "1.0.1.205_2013-09-02", "beta", "1.0.1.205"},
    };
    for (const Case& c : cases) {
        server.requests.clear();
        server.Serve(QStringLiteral("/qsd/stable/version"), c.stable);
        server.Serve(QStringLiteral("/qsd/beta/version"), c.beta);
        server.Serve(QStringLiteral("/qsd/stable/changelog"), "stable log");
        server.Serve(QStringLiteral("/qsd/beta/changelog"), "beta log");
        ZUpdateManager m(store.get(), server.Base());
        QSignalSpy newer(&m, &ZUpdateManager::NewVersionAvailable);
        RunCheck(m, QStringLiteral("1.0.0.215"), true);
        ASSERT_EQ(newer.count(), 1) << c.stable;
        EXPECT_EQ(m.latestVersion.Text(), QString::fromLatin1(c.version));
        EXPECT_EQ(m.changeLog, QString::fromLatin1(c.winner) + QStringLiteral(" log"));
        // Looked up anywhere in the list, so the check does not depend on the order in which the
        // requests came in.
        EXPECT_TRUE(server.requests.contains(QStringLiteral("/qsd/%1/changelog?src=qsd/1.0.0.215").arg(c.winner)));
        // Two version lines and one changelog: the losing channel's changelog is not fetched. In
        // the third case the unreadable stable line still counts as a request and does not stop
        // the beta from winning.
        EXPECT_EQ(server.requests.size(), 3);
    }
}

TEST_F(UpdateCheck, MalformedReplyErrorsAndTimeoutsEndSilently)
{
    struct Case
    {
        const char* name;
        const char* body; // null: no such page (404)
        bool hang;
        // Even an unreadable reply stores the time of the check, while an error or a timeout
        // leaves it unwritten.
        bool stamped;     // "general/last_update_check" written
    };
    const Case cases[] = {
        {"malformed", "unavailable", false, true},
        {"not found", nullptr, false, false},
        {"timeout", nullptr, true, false},
    };
    for (const Case& c : cases) {
        // Each case has its own server, so a page or a hanging request cannot carry over to the
        // next.
        LoopbackHttpServer own;
        if (c.body)
            own.Serve(QStringLiteral("/qsd/stable/version"), c.body);
        if (c.hang)
            own.Hang(QStringLiteral("/qsd/stable/version"));
        store->settings().clear();
        ZUpdateManager m(store.get(), own.Base());
        // Short enough for the hanging case to end well before RunCheck gives up after 10 seconds.
        m.setTransferTimeout(300);
        QSignalSpy newer(&m, &ZUpdateManager::NewVersionAvailable);
        QSignalSpy latest(&m, &ZUpdateManager::AlreadyLatestVersion);
        RunCheck(m, QStringLiteral("1.0.0.400"), true);
        // The check is on demand, and still neither signal may come. Counts cannot be negative, so
        // a sum of 0 means both are 0.
        EXPECT_EQ(newer.count() + latest.count(), 0) << c.name;
        EXPECT_EQ(store->contains(QStringLiteral("general/last_update_check")), c.stamped) << c.name;
    }
}

TEST_F(UpdateCheck, AutomaticCheckAtMostOnceAWeek)
{
    server.Serve(QStringLiteral("/qsd/stable/version"), "1.0.0.400_2013-08-01");
    struct Case
    {
        const char* name;
        qint64 ageSeconds; // -1: never checked
        bool asks;
    };
    // A week is 604800 seconds: one day (86400) is below it and eight days (691200) above. With no
    // stored time the manager does not ask at all.
    const Case cases[] = {{"never", -1, false}, {"a day", 86400, false}, {"eight days", 8 * 86400, true}};
    for (const Case& c : cases) {
        store->settings().clear();
        // For "never" the key stays absent, which is not the same as an old time.
        if (c.ageSeconds >= 0)
            store->setValue(QStringLiteral("general/last_update_check"),
                            QDateTime::currentDateTime().addSecs(-c.ageSeconds));
        server.requests.clear();
        ZUpdateManager m(store.get(), server.Base());
        m.CheckIfDue(QStringLiteral("qsd"), QStringLiteral("1.0.0.400"), QString());
        ASSERT_TRUE(WaitFor([&] { return !m.isChecking(); }, 10000));
        // If no check was started the wait above returns at once, so this pause gives an
        // unexpected request time to show up.
        QTest::qWait(50);
        EXPECT_EQ(server.requests.size(), c.asks ? 1 : 0) << c.name;
    }
    // An on-demand check with a reply stamps the moment.
    store->settings().clear();
    ZUpdateManager m(store.get(), server.Base());
    // One second of slack lets a stamp stored without its milliseconds pass, such as 12:00:05 for
    // 12:00:05.700.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    RunCheck(m, QStringLiteral("1.0.0.400"), true);
    EXPECT_GE(store->dateTimeValue(QStringLiteral("general/last_update_check")), before);
}

TEST_F(UpdateCheck, DestroyingTheManagerAbortsARequestUnderWay)
{
    server.Hang(QStringLiteral("/qsd/stable/version"));
    {
        ZUpdateManager m(store.get(), server.Base());
        m.CheckIfDue(QStringLiteral("qsd"), QStringLiteral("1.0.0.400"), QString());
        m.CheckNow(true);
        // The request must have reached the server first; otherwise the manager could be destroyed
        // before there is a connection to close.
        ASSERT_TRUE(WaitFor([&] { return server.requests.size() == 1; }, 10000));
        EXPECT_TRUE(m.isChecking());
    }
    // The manager is gone here, but the server learns of the closed connection through events, so
    // this has to wait.
    EXPECT_TRUE(WaitFor([&] { return server.OpenSockets() == 0; }, 5000)) << "connection left open";
}
