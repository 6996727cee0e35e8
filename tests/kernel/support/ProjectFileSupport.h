#pragma once
// Loading ".pano" projects in tests: fixtures copied into a scratch folder, with
// their small pictures made on the spot.

#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDatas.h"
#include "kernel/document/PanoDef.h"
#include "kernel/project/PanoDefFactoryAppFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QImage>

#include <memory>

// A flat-coloured picture; the format follows the name's extension.
inline bool WriteTestPicture(const QString& path, int width, int height, QRgb colour = qRgb(40, 90, 200))
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture.save(path);
}

inline QString ProjectFixturePath(const QString& name)
{
    return QStringLiteral(QUILLIS_TEST_SOURCE_DIR "/kernel/data/project/") + name;
}

struct LoadedProject
{
    std::unique_ptr<PanoDef> pano;
    qint32 check = -1;
    QStringList log;
    QString error;
};

// What the import runner does with one project: relocation check, source, assembly.
inline LoadedProject LoadProjectFile(const QString& path)
{
    LoadedProject result;
    QStringList found, relocated;
    result.check = FactoryFromAppFile::CheckImages(path, found, relocated);
    FactoryFromAppFile source(path, relocated, result.check == 2, 0);
    PanoDefFactory factory;
    QObject::connect(factory.Connector(), &ZMessageConnector::logMessage,
                     [&result](const QString& text, const QVariant&) { result.log.append(text); });
    PanoDef* pano = nullptr;
    if (factory.Create(&source, pano))
        result.pano.reset(pano);
    result.error = factory.Connector()->LastError();
    return result;
}

// Engine globals for the suite; per test a scratch folder and a default preset without
// output name or folder templates, put back afterwards.
class ProjectFileFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EngineGlobals::Init(QStringLiteral("Quillis Video 1.0")); }
    static void TearDownTestSuite() { EngineGlobals::Release(); }
    void SetUp() override
    {
        ASSERT_TRUE(dir.IsValid());
        saved = *EngineGlobals::DefaultPreset();
        EngineGlobals::DefaultPreset()->render_filenameTpl.clear();
        EngineGlobals::DefaultPreset()->render_folderTpl.clear();
    }
    void TearDown() override { *EngineGlobals::DefaultPreset() = saved; }

    ScratchDir dir;
    PanoDatas saved;
};
