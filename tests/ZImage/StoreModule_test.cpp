/*
 * Checks the start and stop cycle of the image module, the adoption of a host's settings and
 * store, the removal of spill folders on shutdown, and the copying of raw options into the GFL
 * load parameters. The tests share process-wide state: the module's record, the current store and
 * the global load settings. Each test therefore shuts the module down or resets the global
 * settings before it returns.
 */
#include <gtest/gtest.h>

#include "ZImage/ImageLoadSettings.h"
#include "ZImage/ImageModule.h"
#include "ZImage/ImageStore.h"
#include "ZImage/ZImage.h"
#include "ZImage/ZIImageDef.h"
#include "ZImage/gfl/ZGfl.h"

#include "DAzido/TempFileManager.h"
#include "TestSupport.h"
#include "DAzido/ToolkitModule.h"

#include <QtCore/QDir>
#include <QtGui/QImage>

namespace
{
// Size and depth are fixed to match the 48 x 32, 16-bit TIFF written in
// ShutdownLeavesNoSpillFolders, and IsRaw() makes the store handle that ordinary TIFF as a raw
// picture. The lock methods return null because the test calls Acquire and Release on the store
// directly.
class RawDef : public ZIImageDef
{
public:
    explicit RawDef(const QString& path) : m_path(path) {}
    QImage& GetThumbnail() override { return m_thumb; }
    QString GetFullPath() const override { return m_path; }
    QString GetFileName() const override { return m_path; }
    QString GetFolder() const override { return QString(); }
    int GetHeight() const override { return 32; }
    int GetWidth() const override { return 48; }
    int GetComponents() const override { return 3; }
    int GetBitsPerComponent() const override { return 16; }
    bool HasExif() const override { return false; }
    bool HasIccProfile() const override { return false; }
    bool IsRaw() const override { return true; }
    float GetFocal35mm() const override { return 0.0f; }
    qint64 GetCaptureTime() const override { return 0; }
    float GetExposureValue() const override { return 0.0f; }
    ZImage* LockImage(int, int, bool) override { return nullptr; }
    void UnlockImage(int, int, bool) override {}
    ZImage* LockImageLevel(bool) override { return nullptr; }
    void UnlockImageLevel(bool) override {}

private:
    QImage m_thumb;
    QString m_path;
};
}

TEST(ImageModule, StartsOnceAndStopsOnce)
{
    ImageModule::Init();
    // A copy, so the pointers from the first Init() can still be compared after the second one.
    const ImageModuleState first = *ImageModule::State();
    ASSERT_NE(first.store, nullptr);
    ASSERT_NE(first.loadSettings, nullptr);
    EXPECT_NE(first.toolkit, nullptr);
    EXPECT_EQ(ImageStore::current(), first.store);
    EXPECT_EQ(ImageLoadSettings::Global(), first.loadSettings);
    EXPECT_TRUE(QDir::searchPaths(QStringLiteral("Data")).contains(QStringLiteral(":/Data")));
    EXPECT_EQ(first.loadSettings->thumbnailSize, QSize(128, 128));
    EXPECT_TRUE(first.loadSettings->IsSkipped(QStringLiteral("clip.thm")));
    EXPECT_FALSE(first.loadSettings->IsSkipped(QStringLiteral("clip.jpg")));

    ImageModule::Init(); // changes nothing
    EXPECT_EQ(ImageModule::State()->store, first.store);
    EXPECT_EQ(ImageModule::State()->loadSettings, first.loadSettings);

    ImageModule::Shutdown();
    EXPECT_FALSE(ImageModule::IsInitialised());
    EXPECT_EQ(ImageStore::current(), nullptr);
    EXPECT_EQ(ImageLoadSettings::Global(), nullptr);
    ImageModule::Shutdown(); // nothing left to delete
}

TEST(ImageModule, AdoptionKeepsTheHostsSettingsAndStore)
{
    ImageLoadSettings hostSettings;
    // Marks the host's object, so reading 2 through Global() shows that the settings were adopted.
    hostSettings.focalMode = 2;
    ImageModuleState record;
    record.loadSettings = &hostSettings;

    // No store in the record: one is made, the settings are the host's.
    ImageModule::Init(&record);
    // Running on a host's record does not count as initialised, even though State() is filled in.
    EXPECT_FALSE(ImageModule::IsInitialised());
    ASSERT_NE(ImageModule::State()->store, nullptr);
    EXPECT_EQ(ImageModule::State()->loadSettings, &hostSettings);
    EXPECT_EQ(ImageLoadSettings::Global()->focalMode, 2);
    ImageModule::Shutdown();
    EXPECT_EQ(hostSettings.focalMode, 2); // still ours, untouched

    ImageStore hostStore;
    record.store = &hostStore;
    ImageModule::Init(&record);
    EXPECT_EQ(ImageModule::State()->store, &hostStore);
    ImageModule::Shutdown();
    EXPECT_EQ(ImageStore::current(), &hostStore); // not deleted
    // hostSettings is a local, so the global pointer must be cleared before it goes out of scope.
    ImageLoadSettings::SetGlobal(nullptr);
}

TEST(ImageModule, ShutdownLeavesNoSpillFolders)
{
    ScratchDir dir;
    ImageModule::Init();
    const QString folder = dir.File(QStringLiteral("tmp"));
    QDir().mkpath(folder);
    // Must come before the first Acquire, so that the spill files land in the folder inspected
    // below.
    TempFileManager::instance()->SetFolders({folder});

    const QString path = dir.File(QStringLiteral("raw.tif"));
    ZImage picture(48, 32, ZImage::RGB, 16, true);
    picture.Save(path, QStringLiteral("tif"), -1, QString());
    auto* def = new RawDef(path);
    ImageStore* store = ImageModule::State()->store;
    // 24 x 16 is half of the full 48 x 32. The definition is not deleted here; it is left to the
    // store.
    ASSERT_NE(store->Acquire(def, 24, 16, false), nullptr);
    store->Release(def, 24, 16, false);
    EXPECT_FALSE(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    ImageModule::Shutdown();
    // Files are listed as well as folders, so a spill file left directly in the folder would also
    // fail the test.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST(ImageLoadSettings, RawOptionsGoIntoTheLoadParameters)
{
    ImageLoadSettings settings;
    // Positions matter: the first three switches are automatic balance, camera balance and
    // highlight, and the factors begin with gamma and end with blue scaling. Each asserted value
    // differs from its default.
    settings.rawSwitches = {1, 0, 1, 0};
    settings.rawFactors = {1.8f, 2.0f, 1.1f, 0.9f};
    ImageLoadSettings::SetGlobal(&settings);
    GflLoadParams params;
    ApplyGflLoadParams(&params);
    EXPECT_EQ(params.RawUseAutomaticBalance, 1);
    EXPECT_EQ(params.RawUseCameraBalance, 0);
    EXPECT_EQ(params.RawHighlight, 1);
    EXPECT_EQ(params.RawGamma, 1.8f);
    EXPECT_EQ(params.RawBlueScaling, 0.9f);
    // The same params object is filled again, so the checks below also show that the defaults
    // overwrite earlier values: camera balance goes from 0 back to 1.
    ImageLoadSettings::SetGlobal(nullptr);
    // Without the module: the defaults 0, 1, 0, 0 and 2.2, 2.5, 1, 1.
    ApplyGflLoadParams(&params);
    EXPECT_EQ(params.RawUseCameraBalance, 1);
    EXPECT_EQ(params.RawGamma, 2.2f);
    EXPECT_EQ(params.RawBrightness, 2.5f);
}
