/*
 * Checks how ZSettingsManager reads, remembers and stores settings. Each fixture test works on a
 * store named after the running test, filled in the constructor and emptied in the destructor, so
 * values do not leak from one test into another. Reads come in two kinds: those that take an
 * explicit default and leave no trace, and those that record the first default seen for a key and
 * serve it to later key-only reads. The last test does without the fixture and follows one value
 * into the file on disk, which needs XDG_CONFIG_HOME to be set.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include "DAzido/ZSettingsManager.h"

namespace
{
// A store of its own per test, in the test's private configuration folder.
class SettingsTest : public testing::Test
{
protected:
    // No key named "general/missing" may be added here, since the default reads below depend on
    // its absence.
    SettingsTest()
    {
        store.setValue("general/int", 42);
        store.setValue("general/text", "hello");
        store.setValue("general/notNumber", "abc");
        store.setValue("general/double", 2.5);
        store.setValue("general/flag", true);
        store.setValue("general/list", QStringList{"a", "b"});
        // The explicit length keeps all three bytes; taken as a plain C string, the blob would end
        // at its leading zero byte and be empty.
        store.setValue("general/blob", QByteArray("\x00\x01\xff", 3));
    }
    // Runs before the store member is destroyed, so what reaches the disk in the end is an emptied
    // store and the next run starts clean.
    ~SettingsTest() override { store.settings().clear(); }

    // current_test_info() is null outside a running test. The fixture is built anew for each test,
    // so the name is available here.
    ZSettingsManager store{QSettings::UserScope, "Zelvan", QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name())};
};
}

TEST_F(SettingsTest, ExplicitDefaultReads)
{
    EXPECT_EQ(store.readInt("general/int", 7), 42);
    EXPECT_EQ(store.readInt("general/missing", 7), 7);
    EXPECT_EQ(store.readInt("general/notNumber", 7), 0); // a stored text that is no number reads 0
    EXPECT_EQ(store.readString("general/text", "d"), "hello");
    EXPECT_EQ(store.readString("general/missing", "d"), "d");
    EXPECT_DOUBLE_EQ(store.readDouble("general/double", 1.0), 2.5);
    EXPECT_TRUE(store.readBool("general/flag", false));
    EXPECT_FALSE(store.readBool("general/missing", false));
    EXPECT_EQ(store.readStringList("general/list", {}), (QStringList{"a", "b"}));
    EXPECT_EQ(store.readByteArray("general/blob", {}), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(store.readByteArray("general/missing", "zz"), QByteArray("zz"));
    EXPECT_FALSE(store.hasDefault("general/missing")); // explicit reads remember nothing
}

TEST_F(SettingsTest, RememberedDefaults)
{
    // Neither stored nor remembered: empty, and an empty default is remembered.
    EXPECT_TRUE(store.stringValue("application/language").isEmpty());
    // The key-only read above left an entry behind although it had no value to offer.
    EXPECT_TRUE(store.hasDefault("application/language"));
    // value() keeps the earlier empty entry but still answers its own default.
    EXPECT_EQ(store.value("application/language", "fr").toString(), "fr");
    // The first entry wins: "fr" was answered to its caller but not recorded, so the remembered
    // default is still the invalid one.
    EXPECT_FALSE(store.defaultValue("application/language").isValid());
    EXPECT_TRUE(store.stringValue("application/language").isEmpty());

    // A default remembered by value() serves later key-only reads.
    EXPECT_EQ(store.value("general/RemoveVersionTitle", "x").toString(), "x");
    EXPECT_EQ(store.stringValue("general/RemoveVersionTitle"), "x");

    // A stored key answers its stored value; the first default stays remembered.
    EXPECT_EQ(store.value("general/text", "first").toString(), "hello");
    EXPECT_EQ(store.value("general/text", "second").toString(), "hello");
    // A default is recorded even when the key is stored and the default is not needed for the
    // answer.
    EXPECT_EQ(store.defaultValue("general/text").toString(), "first");
    EXPECT_EQ(store.stringValue("general/text"), "hello");

    EXPECT_TRUE(store.byteArrayValue("application/geometry").isEmpty());
    EXPECT_FALSE(store.dateTimeValue("general/last_update_check").isValid());
    // A fixed UTC time in whole seconds, so the comparison after the round trip does not depend on
    // the machine's time zone or on lost milliseconds.
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    store.setValue("general/last_update_check", when);
    EXPECT_EQ(store.dateTimeValue("general/last_update_check"), when);
}

TEST_F(SettingsTest, KernelReaderForwardsUnchanged)
{
    ZSRFromZSettingsManager adapter(&store);
    KernelSettingsReader& reader = adapter;
    // Each key is read as all four types, mismatches included. The expected value is whatever the
    // store itself answers, so "abc" read as a number must come out the same on both paths.
    const char* keys[] = {"general/int", "general/text", "general/notNumber", "general/double", "general/flag", "general/missing"};
    for (const char* k : keys) {
        SCOPED_TRACE(k);
        EXPECT_EQ(reader.ReadString(k, "dflt"), store.readString(k, "dflt"));
        EXPECT_EQ(reader.ReadInt(k, -3), store.readInt(k, -3));
        EXPECT_EQ(reader.ReadBool(k, true), store.readBool(k, true));
        EXPECT_DOUBLE_EQ(reader.ReadDouble(k, 0.5), store.readDouble(k, 0.5));
    }
}

TEST(ZSettingsManager, PersistsAsIniUnderTheConfigFolder)
{
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // Without the variable QSettings would fall back to the user's real configuration folder, so
    // the test stops before it writes anything.
    ASSERT_FALSE(config.isEmpty());
    {
        ZSettingsManager store(QSettings::UserScope, "Zelvan", "Quillis Video 1.0");
        store.setValue("video/fps", 29.97);
        // QSettings may hold changes back for a while; sync() writes them out now.
        store.settings().sync();
        EXPECT_EQ(store.settings().fileName(), config + "/Zelvan/Quillis Video 1.0.conf");
    }
    ZSettingsManager again(QSettings::UserScope, "Zelvan", "Quillis Video 1.0");
    EXPECT_DOUBLE_EQ(again.readDouble("video/fps", 0.0), 29.97);
    EXPECT_DOUBLE_EQ(QSettings("Zelvan", "Quillis Video 1.0").value("video/fps").toDouble(), 29.97);
    // QSettings objects in one process see each other's changes to the same file, so reading the
    // raw text is what proves that the value reached the disk.
    QFile ini(config + "/Zelvan/Quillis Video 1.0.conf");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("fps=29.97"));
    again.settings().clear();
}
