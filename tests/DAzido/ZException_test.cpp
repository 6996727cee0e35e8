/*
 * Checks how exceptions turn into error texts at the edge of a worker, and what the throwing macro
 * records. RunAndReport runs a piece of work, lets the catch macro send what escapes to a
 * connector, and returns the texts its error signal carried.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <QtTest/QSignalSpy>

#include "DAzido/ZException.h"
#include "DAzido/ZMessageConnector.h"

namespace
{
// A worker entry: whatever leaves the work becomes one error text.
QStringList RunAndReport(void (*work)())
{
    ZMessageConnector c;
    // The spy has to listen before the work runs, because a signal emitted earlier would not be
    // recorded.
    QSignalSpy spy(&c, &ZMessageConnector::errorMessage);
    try {
        work();
    }
    ZCATCH_AND_REPORT(&c)
    QStringList texts;
    for (const QList<QVariant>& args : spy)
        texts << args[0].toString();
    return texts;
}
}

TEST(ZException, WorkerEntryReportsEachKindOnce)
{
    // The "%2" must come through untouched, so the message cannot serve as a format for
    // QString::arg.
    const QStringList z = RunAndReport([] { throw ZException("Bad %2 value", "File: \"a.cpp\" Line: 7"); });
    EXPECT_EQ(z, QStringList{"Exception Bad %2 value in File: \"a.cpp\" Line: 7"});

    const QStringList s = RunAndReport([] { throw std::runtime_error("boom"); });
    ASSERT_EQ(s.size(), 1);
    EXPECT_TRUE(s[0].startsWith("Exception boom in File: \"")) << s[0].toStdString();
    // A standard exception carries no location, so the text names this file, where the catch macro
    // stands.
    EXPECT_TRUE(s[0].contains("ZException_test.cpp\" Line: ")) << s[0].toStdString();

    const QStringList u = RunAndReport([] { throw 42; });
    ASSERT_EQ(u.size(), 1);
    EXPECT_TRUE(u[0].startsWith("Unknown exception in File: \"")) << u[0].toStdString();

    EXPECT_TRUE(RunAndReport([] {}).isEmpty());
}

TEST(ZException, EmptyTextsStayEmpty)
{
    EXPECT_EQ(RunAndReport([] { throw ZException(QString(), QString()); }), QStringList{"Exception  in "});
}

TEST(ZException, ThrowMacroCarriesLocation)
{
    // Without this flag the test would pass even if the macro threw nothing.
    bool caught = false;
    try {
        ZTHROW(QStringLiteral("Not enough memory"));
    } catch (const ZException& e) {
        caught = true;
        EXPECT_EQ(e.Message(), "Not enough memory");
        EXPECT_TRUE(e.Context().startsWith("File: \"")) << e.Context().toStdString();
        EXPECT_TRUE(e.Context().contains("\" Line: "));
    }
    EXPECT_TRUE(caught);
}
