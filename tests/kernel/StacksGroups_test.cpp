/*
 * Checks how a list of pictures is cut into stacks, how an output layer counts its active records,
 * and how engine-wide defaults reach new groups. The stack tests build pictures with chosen
 * exposure biases and compare only stack sizes, except where order or guarded pointers matter. The
 * engine test is one long sequence on shared static state: before any start, after a start, after
 * a repeated start, after release, and finally with a host's records, so its blocks cannot be
 * reordered.
 */
#include "kernel/document/BlendedLayerDef.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDatas.h"
#include "kernel/document/StackDef.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>

#include <memory>
#include <vector>

namespace
{
// Pictures with the given exposure biases.
class Pictures
{
public:
    explicit Pictures(std::vector<float> biases)
    {
        for (float b : biases)
        {
            m_defs.push_back(std::make_unique<ImageDef>());
            m_defs.back()->exif.exposureBias = b;
            list.append(m_defs.back().get());
        }
    }
    QList<ImageDef*> list;

private:
    // Owns what list points to, so a Pictures object must outlive each use of its list. Every
    // picture has its own heap block, which keeps its address fixed when this vector grows.
    std::vector<std::unique_ptr<ImageDef>> m_defs;
};

// Stack sizes, and the stacks deleted.
std::vector<int> Sizes(QVector<StackDef*> stacks)
{
    std::vector<int> sizes;
    for (StackDef* s : stacks)
        sizes.push_back(int(s->pictures.size()));
    // The sizes are read before this, and the caller's pointers dangle after it, so pass a fresh
    // result that nobody else uses.
    qDeleteAll(stacks);
    return sizes;
}

using V = std::vector<int>;
} // namespace

TEST(Stacks, Modes)
{
    const Pictures seven({0, 0, 0, 0, 0, 0, 0});
    // Parentheses and braces differ here: V(7, 1) is seven stacks of one picture, V{7} a single
    // stack of seven.
    EXPECT_EQ(Sizes(StackDef::DetectStacks(seven.list, 0, 3)), V(7, 1));
    // Mode 2 cuts by count and the last stack takes the remainder: 7 pictures by 3 give 3, 3 and
    // 1. The outer parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(Sizes(StackDef::DetectStacks(seven.list, 2, 3)), (V{3, 3, 1}));
    EXPECT_EQ(Sizes(StackDef::DetectStacks(seven.list, 2, 1)), V(7, 1));
    EXPECT_EQ(Sizes(StackDef::DetectStacks(seven.list, 2, 10)), V{7});
    // Sizes below 1 are taken as 1 (no division by zero, no lost pictures).
    EXPECT_EQ(Sizes(StackDef::DetectStacks(seven.list, 2, 0)), V(7, 1));
    EXPECT_EQ(Sizes(StackDef::DetectStacks(seven.list, 2, -3)), V(7, 1));
    // An exact multiple must not leave an empty stack at the end.
    const Pictures six({0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Sizes(StackDef::DetectStacks(six.list, 2, 3)), (V{3, 3}));

    for (int mode : {0, 1, 2, 3, -1})
        EXPECT_TRUE(StackDef::DetectStacks({}, mode, 3).isEmpty());
}

TEST(Stacks, ByExposureBias)
{
    const struct
    {
        std::vector<float> biases;
        // In each row a new stack starts where a bias is already in the current one: 0, 0, 2, 2
        // splits as 0 | 0 2 | 2. The count of 3 passed below sets no limit, as the stack of 4
        // shows.
        V sizes;
    } cases[] = {
        {{-2, 0, 2, -2, 0, 2}, {3, 3}},
        {{0, 0, 0}, {1, 1, 1}},
        {{0, -2, 2, 4}, {4}},
        {{0, 2, 0, 2}, {2, 2}},
        {{0, 0, 2, 2}, {1, 2, 1}},
    };
    for (const auto& c : cases)
    {
        const Pictures p(c.biases);
        for (int mode : {1, 3, -1})
            EXPECT_EQ(Sizes(StackDef::DetectStacks(p.list, mode, 3)), c.sizes);
    }
    // The order of the pictures is kept.
    const Pictures p({0, 0, 2, 2});
    // The split is 0 | 0 2 | 2, so the middle stack must hold pictures 1 and 2.
    const QVector<StackDef*> stacks = StackDef::DetectStacks(p.list, 1, 3);
    ASSERT_EQ(stacks.size(), 3);
    EXPECT_EQ(stacks[1]->pictures[0].data(), p.list[1]);
    EXPECT_EQ(stacks[1]->pictures[1].data(), p.list[2]);
    qDeleteAll(stacks);
}

TEST(Stacks, GuardsFollowThePictures)
{
    // Allocated on the heap so that it can die before the stack does; the entry then stays in the
    // list but reads as null.
    auto* def = new ImageDef();
    StackDef stack(def);
    EXPECT_EQ(stack.pictures.size(), 1);
    delete def;
    EXPECT_TRUE(stack.pictures[0].isNull());
}

TEST(OutputLayers, Records)
{
    const ImageLayerRecord r;
    EXPECT_EQ(r, ImageLayerRecord(0, 1, 1, 1));
    BlendedLayerDef layer;
    EXPECT_EQ(layer.name, QStringLiteral("Blended layer"));
    EXPECT_EQ(layer.fileOutput, 1);
    EXPECT_EQ(layer.spareValue, 0);
    EXPECT_EQ(layer.CountActiveImages(), 0);
    // Records are counted, not distinct images: two of them start with 0 and both count.
    layer.entries = {ImageLayerRecord(0, 1, 1, 1), ImageLayerRecord(1, 0, 1, 1), ImageLayerRecord(2, 5, 0, 0),
                     ImageLayerRecord(0, 1, 0, 1)};
    EXPECT_EQ(layer.CountActiveImages(), 3);
    BlendedLayerDef copy(layer);
    // The copy must have its own entries, so clearing one lowers its count to 2 and leaves the
    // original at 3.
    copy.entries[0].active = 0;
    EXPECT_EQ(layer.CountActiveImages(), 3);
    EXPECT_EQ(copy.CountActiveImages(), 2);
}

TEST(Engine, DefaultsGroupsAndCounter)
{
    // Without the engine a group keeps its record defaults.
    {
        // Has to run before Init, after which new groups take the engine's defaults.
        GroupDef g(0);
        EXPECT_EQ(g.siftQuality, 1);
        EXPECT_EQ(g.detectionState, -2);
    }

    EngineGlobals::Init(QStringLiteral("Quillis Test 1.0"));
    ASSERT_NE(EngineGlobals::Settings(), nullptr);
    PanoDatas* preset = EngineGlobals::DefaultPreset();
    GroupDatas* groupOptions = EngineGlobals::DefaultGroupOptions();
    EngineSettings* settings = EngineGlobals::Settings();
    EXPECT_EQ(settings->neighbourCount, 5);
    // 0.8f widened to double is not the double 0.8, so the expected value takes the same path
    // through float.
    EXPECT_EQ(settings->matchRatio, double(0.8f));
    EXPECT_EQ(settings->stackMode, 1);
    EXPECT_EQ(settings->stackCount, 3);
    EXPECT_EQ(EngineGlobals::State()->settings, settings);
    EXPECT_EQ(EngineGlobals::State()->defaultPreset, preset);

    {
        GroupDef g(4);
        EXPECT_EQ(g.groupId, 4);
        EXPECT_EQ(g.siftQuality, 1);
        EXPECT_EQ(g.siftCpNumber, 50);
        EXPECT_EQ(g.ransacModel, 0);
        EXPECT_EQ(g.singlePanorama, 0);
    }

    // The application's start-up values reach new groups and their preset.
    groupOptions->siftQuality = 2;
    groupOptions->siftCpNumber = 100;
    groupOptions->ransacModel = 2;
    groupOptions->singlePanorama = 1;
    groupOptions->templateGroups = {MatLGLink(1, {2, 3})};
    preset->render_fileType = QStringLiteral("tif");
    auto* g = new GroupDef(5);
    EXPECT_EQ(g->siftQuality, 2);
    EXPECT_EQ(g->siftCpNumber, 100);
    EXPECT_EQ(g->ransacModel, 2);
    EXPECT_EQ(g->singlePanorama, 1);
    EXPECT_EQ(g->templateGroups.size(), 1);
    EXPECT_EQ(g->panoDatas.render_fileType, QStringLiteral("tif"));

    // The group owns its stacks.
    ImageDef picture;
    // The guarded pointer turns null when the stack is destroyed, which makes the group's deletion
    // of it visible.
    QPointer<StackDef> stack = new StackDef(&picture);
    g->stacks.append(stack.data());
    delete g;
    EXPECT_TRUE(stack.isNull());

    // A second start changes only the name.
    EngineGlobals::Init(QStringLiteral("Quillis Test 2.0"));
    EXPECT_EQ(EngineGlobals::ApplicationName(), QStringLiteral("Quillis Test 2.0"));
    EXPECT_EQ(EngineGlobals::Settings(), settings);
    EXPECT_EQ(EngineGlobals::DefaultPreset(), preset);
    // The 2 set by hand above survives, so a repeated start does not reset the options.
    EXPECT_EQ(EngineGlobals::DefaultGroupOptions()->siftQuality, 2);

    // The counter is static, so it is compared with its value on entry instead of zero.
    const qint32 n = EngineSettings::GetCounter();
    EngineSettings::AddCounter(1);
    EXPECT_EQ(EngineSettings::GetCounter(), n + 1);
    EngineSettings::AddCounter(1);
    EXPECT_EQ(EngineSettings::GetCounter(), n + 2);

    EngineGlobals::Release();
    EXPECT_EQ(EngineGlobals::Settings(), nullptr);
    EXPECT_FALSE(EngineGlobals::OwnsDefaults());

    // A host's records are adopted and left to the host.
    EngineSettings hostSettings;
    hostSettings.stackCount = 7;
    PanoDatas hostPreset;
    hostPreset.projection = 3;
    GroupDatas hostGroup;
    hostGroup.siftQuality = 9;
    EngineState host;
    host.settings = &hostSettings;
    host.defaultPreset = &hostPreset;
    host.defaultGroupOptions = &hostGroup;
    // The engine hands out the host's own addresses, so these locals must live until Release.
    EngineGlobals::Init(QStringLiteral("Host"), &host);
    EXPECT_EQ(EngineGlobals::Settings(), &hostSettings);
    EXPECT_FALSE(EngineGlobals::OwnsDefaults());
    {
        GroupDef hg(1);
        EXPECT_EQ(hg.siftQuality, 9);
        EXPECT_EQ(hg.panoDatas.projection, 3);
    }
    EngineGlobals::Release();
    EXPECT_EQ(hostSettings.stackCount, 7);
    EXPECT_EQ(hostPreset.projection, 3);
    EXPECT_EQ(hostGroup.siftQuality, 9);
}
