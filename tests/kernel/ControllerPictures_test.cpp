// The controller's picture, layer, visibility and merging slots on synthetic-rig
// documents, and its whole slot table invoked by name.

#include "support/ControllerFixture.h"
#include "support/OptimRig.h"

#include "kernel/controller/RenderPreviewSeam.h"

#include <gtest/gtest.h>

#include <QtCore/QMetaMethod>
#include <QtCore/QMetaObject>
#include <QtCore/QStringList>

#include <functional>
#include <set>

namespace ControllerPicturesTestDetail
{

// The fixture's document replaced by four cameras of a focal the optimiser can
// reach (its fits keep F at 100 pixels or more).
void NarrowerRing(ControllerRig& rig)
{
    SyntheticRig::Rig ring(SyntheticRig::Rig::Ring(4, SyntheticRig::Lens::Rectilinear, 640, 480, 110.0));
    PanoDef& before = rig.source->pano;
    auto doc = ring.Document(720, 360, {}, 40);
    // These three values come from the document being replaced. `before` refers into that
    // document, which the move into `rig.source` at the end destroys, so everything wanted from it
    // has to be copied first.
    doc->pano.BlendedLayers = before.BlendedLayers;
    doc->pano.projectPath = before.projectPath;
    doc->pano.totalRMS = before.totalRMS;
    doc->pano.needsOptimization = false;
    rig.source = std::move(doc);
}

// Every picture carries its true 35 mm focal, so that a camera set up from the
// picture has the rig's focal.
void TrueFocals(ControllerRig& rig)
{
    PanoDef& pano = rig.source->pano;
    for (int i = 0; i < pano.ImageCount(); ++i)
    {
        ImageDef* def = rig.source->pictures[size_t(i)].get();
        def->hasExif = true;
        // F is in pixels, so dividing by pixels per millimetre gives the focal in millimetres. The
        // removal test later reads F back from a camera rebuilt from this value and compares it to
        // 1e-9.
        def->exif.focal35 = pano.cameras[size_t(i)].F / pano.cameras[size_t(i)].pixelsPerMm;
    }
}

// Links as "a-b:count" for a < b.
QString Links(const PanoDef& pano)
{
    QStringList out;
    // Walks the half of the table above the diagonal, so the text says nothing about whether
    // [b][a] agrees; ExpectAligned compares both directions with the matches. Pairs without points
    // are left out, so a missing pair means a count of zero.
    for (size_t a = 0; a < pano.NbPoints.size(); ++a)
        for (size_t b = a + 1; b < pano.NbPoints[a].size(); ++b)
            if (pano.NbPoints[a][b] > 0)
                out << QStringLiteral("%1-%2:%3").arg(a).arg(b).arg(pano.NbPoints[a][b]);
    return out.join(QLatin1Char(' '));
}

// Mask points as "picture@x" in stored order. The tests give each point its own x, so the text
// shows which point survived as well as its new picture number: MaskData(2, 20.0, ...) reads
// "2@20", and "1@20" once picture 1 is gone.
QString Masks(const PanoDef& pano)
{
    QStringList out;
    for (const MaskData& m : pano.Mask)
        out << QStringLiteral("%1@%2").arg(m.picture).arg(m.x);
    return out.join(QLatin1Char(' '));
}

// Groups of picture numbers as "{0} {1,2}", in stored order. A template because stacks, hard links
// and the wrapped lists of LgLinks need not share a container type. An empty group prints as "{}",
// so it can be told from a group that was dropped.
template <class Groups>
QString GroupsText(const Groups& groups)
{
    QStringList out;
    for (const auto& group : groups)
    {
        QStringList members;
        for (int m : group)
            members << QString::number(m);
        out << QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    return out.join(QLatin1Char(' '));
}

// Layers as "[0,1h]", entries in stored order, with "h" after a hidden one. A layer without
// entries prints "[]", while a document without layers gives an empty text.
QString LayersText(const PanoDef& pano)
{
    QStringList out;
    for (const BlendedLayerDef& layer : pano.BlendedLayers)
    {
        QStringList entries;
        for (const ImageLayerRecord& e : layer.entries)
            entries << QStringLiteral("%1%2").arg(e.imageIndex).arg(e.visible ? "" : "h");
        out << QLatin1Char('[') + entries.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return out.join(QLatin1Char(' '));
}

// The model type of each colour transform in picture order. With a different type per picture, the
// sequence shows which transform went with which picture.
QString Anchors(const PanoDef& pano)
{
    QStringList out;
    for (const ColorTrf& trf : pano.colorTrfs)
        out << QString::number(trf.modelType);
    return out.join(QLatin1Char(' '));
}

QString LgLinks(const PanoDef& pano)
{
    QStringList out;
    // GroupsText takes a list of groups, so the link's one member list is wrapped in a list of its
    // own: MatLGLink(5, {0, 1, 2}) reads "5:{0,1,2}".
    for (const MatLGLink& link : pano.optimOptions.matLGLinks)
        out << QStringLiteral("%1:").arg(link.first) + GroupsText(QList<QList<qint32>>{link.second});
    return out.join(QLatin1Char(' '));
}

// Camera i's rotation, as the rig's camera index it equals (-1 when none).
QString CameraOrder(const PanoDef& pano, const PanoDef& source)
{
    QStringList out;
    for (const CCamera& c : pano.cameras)
    {
        int found = -1;
        // The loop runs on after a match, so the last equal camera wins; the result is unambiguous
        // as long as the source rotations differ. The tolerance admits rounding but no
        // optimisation, so this suits documents whose cameras were renumbered and not fitted
        // again.
        for (size_t k = 0; k < source.cameras.size(); ++k)
            if (OptimRig::AngleBetween(c.R, source.cameras[k].R) < 1e-9)
                found = int(k);
        out << QString::number(found);
    }
    return out.join(QLatin1Char(' '));
}

// Every per-picture structure has one entry per picture.
void ExpectAligned(const PanoDef& pano, int statesCount)
{
    const size_t n = size_t(pano.ImageCount());
    EXPECT_EQ(pano.cameras.size(), n);
    EXPECT_EQ(pano.colorTrfs.size(), n);
    EXPECT_EQ(pano.NbPoints.size(), n);
    EXPECT_EQ(pano.matches.size(), n);
    // The size checks above report a mismatch without leaving the function, hence the second bound
    // on i. Each cell of NbPoints must equal the number of matches stored for the same ordered
    // pair, so code that edits one table has to edit the other, in both directions. With no
    // pictures left the loops do nothing.
    for (size_t i = 0; i < n && i < pano.NbPoints.size(); ++i)
        for (size_t j = 0; j < n; ++j)
            EXPECT_EQ(pano.NbPoints[i][j], pano.matches[i][j].Count());
    EXPECT_EQ(size_t(statesCount), n);
}

// The relative orientations of a document against the rig's, pictures mapped by
// order[i] = the rig camera of picture i; the worst angle in degrees.
double WorstAngle(const PanoDef& pano, const PanoDef& truth, const std::vector<int>& order)
{
    double worst = 0.0;
    // Both sets are measured relative to their picture 0, because a fit may turn the whole
    // panorama. A common turn M cancels: (Ri M)(R0 M)^T = Ri R0^T. `order` must hold at least one
    // entry; with exactly one the result is 0.
    const CMatrix& ref = pano.cameras[0].R;
    const CMatrix& refTruth = truth.cameras[size_t(order[0])].R;
    for (size_t i = 1; i < order.size(); ++i)
        worst = std::max(worst, OptimRig::AngleBetween(pano.cameras[i].R * ref.Transpose(),
                                                       truth.cameras[size_t(order[i])].R * refTruth.Transpose()));
    return worst;
}

// The whole optimiser pass: placement from the control points, then a full fit.
OptimOptions PlaceAll()
{
    OptimOptions o;
    o.stageLG = true;
    o.lgOption = true;
    o.stageF1 = true;
    o.resetCameras = true;
    return o;
}

// What can be seen of a controller after a slot: document, label, request, log.
struct Observed
{
    QByteArray project;
    QString label;
    QString request;
    QStringList log;
    int pictures = 0;

    // The defaulted comparison goes through all the members, so a field added here takes part
    // without further work. The log counts too: two controllers are equal only if they logged the
    // same lines in the same order.
    bool operator==(const Observed&) const = default;
};

// A value of each parameter type, default-constructed, for invocation by name.
struct Arguments
{
    // Laid out as Qt's metacall expects: entry 0 is for the return value, entry i + 1 for
    // parameter i. The three vectors run in parallel, so every path through the constructor has to
    // push to all of them.
    std::vector<void*> argv;
    std::vector<QMetaType> types;
    std::vector<bool> ownedPano;

    // `tail` supplies the last parameters and the earlier ones are default-made. The object owns
    // the storage behind argv until its destructor, so it has to outlive the call and any pass
    // that the call starts.
    Arguments(const QMetaMethod& method, const QVariantList& tail = {})
    {
        const QMetaType ret = method.returnMetaType();
        types.push_back(ret);
        // A void slot has nowhere to write a result, and a null entry 0 tells the metacall so.
        argv.push_back(ret.isValid() && ret.id() != QMetaType::Void ? ret.create() : nullptr);
        ownedPano.push_back(false);
        const QList<QByteArray> names = method.parameterTypes();
        // Index of the first parameter taken from `tail`. For ColorCorrectionFlags(int,int) with a
        // tail of {-1}, fixed is 2 - 1 = 1: parameter 0 is default-made and parameter 1 takes
        // tail[0].
        const int fixed = method.parameterCount() - int(tail.size());
        for (int i = 0; i < method.parameterCount(); ++i)
        {
            QMetaType type = method.parameterMetaType(i);
            QByteArray name = names[i];
            // A reference parameter such as "PanoDef*&" is backed by a value of the plain type,
            // here a PanoDef* cell that the slot can write to. The name without '&' is what the
            // lookup below and the ownership test need.
            if (name.endsWith('&'))
                name.chop(1);
            if (!type.isValid())
                type = QMetaType::fromName(name);
            types.push_back(type);
            if (!type.isValid())
            {
                ADD_FAILURE() << method.methodSignature().constData() << ": parameter type " << names[i].constData()
                              << " is not known to the meta-type system";
                // The placeholders keep the vectors parallel, and the null makes Complete() false,
                // so the slot is not called with a missing argument.
                argv.push_back(nullptr);
                ownedPano.push_back(false);
                continue;
            }
            const QVariant* given = i >= fixed ? &tail[i - fixed] : nullptr;
            // create() copies the bytes behind the variant as an object of the parameter's type,
            // without converting. A value in `tail` must therefore hold exactly that type: a float
            // parameter needs 0.0005f, not 0.0005.
            argv.push_back(given ? type.create(given->constData()) : type.create());
            // True for a by-value PanoDef* as well, but the slot then works on a copy of the
            // pointer and the cell keeps its default null, which delete ignores.
            ownedPano.push_back(name == "PanoDef*");
        }
    }
    ~Arguments()
    {
        for (size_t i = 0; i < argv.size(); ++i)
        {
            if (!argv[i])
                continue;
            // A slot that hands out a new panorama hands it to its caller.
            if (ownedPano[i])
                delete *static_cast<PanoDef**>(argv[i]);
            // Destroys the value and frees its storage. This comes after the delete above, which
            // still reads the panorama's address from this cell.
            types[i].destroy(argv[i]);
        }
    }
    bool Complete() const
    {
        // Starts at 1 because entry 0 is null for every void slot and says nothing about the
        // parameters.
        for (size_t i = 1; i < argv.size(); ++i)
            if (!argv[i])
                return false;
        return true;
    }
};

// Pano's own slots and invokable methods, private ones included.
std::vector<QMetaMethod> OwnSlots()
{
    const QMetaObject& mo = Pano::staticMetaObject;
    std::vector<QMetaMethod> out;
    // methodOffset() is the index of the first method that Pano itself declares, so inherited ones
    // such as quit() are passed over. The indexes are absolute, as the metacall wants them.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
    {
        const QMetaMethod m = mo.method(i);
        // Signals share this index range and are left out, since invoking one would merely emit
        // it.
        if (m.methodType() == QMetaMethod::Slot || m.methodType() == QMetaMethod::Method)
            out.push_back(m);
    }
    return out;
}

// A controller over a fresh 4-camera rig whose passes do not optimise; the log is kept.
struct Invoker
{
    ControllerRig rig;
    Pano* pano;
    QStringList log;

    Invoker()
    {
        pano = &rig.Start();
        pano->Optimizer()->runFct = &NoOptimisation;
        // The direct connection runs the lambda in whichever thread logs, so lines from the pass
        // are kept without an event loop. The lambda holds `this`, so an Invoker must stay at the
        // address where it was built.
        QObject::connect(pano->Connector(), &ZMessageConnector::logMessage, pano,
                         [this](const QString& text, const QVariant&) { log << text; }, Qt::DirectConnection);
    }

    void Invoke(const QMetaMethod& method, const QVariantList& tail = {})
    {
        Arguments args(method, tail);
        if (!args.Complete())
            return;
        // The call goes by method index through the meta-object, where C++ access does not apply;
        // this is how private slots are reached.
        QMetaObject::metacall(pano, QMetaObject::InvokeMetaMethod, method.methodIndex(), args.argv.data());
        // A slot may have started a pass on the controller's thread. Waiting here keeps `args`
        // alive until that pass has ended.
        pano->wait();
    }

    Observed Observe()
    {
        // The pass writes the document and the log from its own thread, so both are read after it
        // has finished.
        pano->wait();
        Observed o;
        o.project = rig.Project();
        o.label = pano->PendingLabel();
        const PanoUpdate last = rig.preview->Last();
        // The three level values are appended so that the comparison covers them whatever
        // ToString() prints; the ColorLevelAuto rows of the overload test differ from one another
        // in just such defaults.
        o.request = last.ToString() + QStringLiteral(" %1 %2 %3").arg(last.LevelAutoType).arg(last.ClipW).arg(last.ClipB);
        o.log = log;
        o.pictures = rig.Doc().ImageCount();
        return o;
    }
};
} // namespace ControllerPicturesTestDetail

using namespace ControllerPicturesTestDetail;

// ---------------------------------------------------------------------------
// Removing and adding back

TEST(ControllerPictures, RemovingAPictureRenumbersEveryStructureAndAddingItBackGivesTheRig)
{
    ControllerRig rig;
    NarrowerRing(rig);
    TrueFocals(rig);
    // Taken after NarrowerRing, which replaces the document this refers to. It keeps the old
    // numbering and stays unchanged, so it serves as the reference for everything below.
    const PanoDef& source = rig.source->pano;
    Pano& pano = rig.Start([](PanoDef& d) {
        d.stacks = {{0, 1}, {1}, {2, 3}};
        // Picture 1, the one to be removed, is in every structure, and in some groups it stands
        // alone or with one other picture, so both shrinking and vanishing groups occur. Mask
        // positions and colour types differ per picture so that survivors can be recognised.
        d.Mask = {MaskData(1, 10.0, 1.0, 0), MaskData(2, 20.0, 1.0, 1), MaskData(3, 30.0, 1.0, 0),
                  MaskData(0, 40.0, 1.0, 0)};
        BlendedLayerDef second;
        second.entries = {ImageLayerRecord(1, 1, 1, 1), ImageLayerRecord(3, 1, 0, 1)};
        d.BlendedLayers.push_back(second);
        const int types[4] = {0, 6, 1, 3};
        for (int i = 0; i < 4; ++i)
            d.colorTrfs[size_t(i)].modelType = types[i];
        d.optimOptions.stackHardLinks = {{1, 2}, {0, 1}};
        d.optimOptions.matLGLinks = {MatLGLink(5, {0, 1, 2}), MatLGLink(6, {1, 3})};
    });
    pano.Optimizer()->runFct = &NoOptimisation;
    // The editor shows the real-time preview: adding a picture says Updated.
    rig.preview->rtpMode = 1;
    // Called directly, the pass runs on the test's own thread and is over when run() returns, so
    // no wait is needed.
    pano.run();
    ASSERT_EQ(pano.RtpMode(), 1);
    const auto count = [&source](int a, int b) { return source.NbPoints[size_t(a)][size_t(b)]; };
    ASSERT_GT(count(0, 1), 0);
    ASSERT_GT(count(2, 3), 0);
    ASSERT_GT(count(0, 3), 0);
    // Old pictures 0 and 2 become 0 and 1. As they share no points, the expected link text has no
    // "0-1" entry; a link between them would make the first row of the table wrong.
    ASSERT_EQ(count(0, 2), 0);

    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    QVector<int> reindexed;
    QObject::connect(&pano, &Pano::DeleteReindexing, &pano, [&reindexed](QVector<int> r) { reindexed = r; },
                     Qt::DirectConnection);
    pano.LinkRemovePictures({1});

    struct Row
    {
        const char* structure;
        std::function<QString(const PanoDef&)> read;
        QString after;
    };
    // Old numbers 0, 2, 3 become 0, 1, 2. Stacks {0,1} {1} {2,3} give {0} {1,2}: the emptied one
    // goes. Hard links {1,2} {0,1} give {1} {0}, so groups of one stay there, whereas the
    // local-geometry link 6:{1,3} disappears once a single member is left.
    const std::vector<Row> table = {
        {"links", &Links, QStringLiteral("0-2:%1 1-2:%2").arg(count(0, 3)).arg(count(2, 3))},
        {"cameras", [&source](const PanoDef& d) { return CameraOrder(d, source); }, QStringLiteral("0 2 3")},
        {"masks", &Masks, QStringLiteral("1@20 2@30 0@40")},
        {"stacks", [](const PanoDef& d) { return GroupsText(d.stacks); }, QStringLiteral("{0} {1,2}")},
        {"layers", &LayersText, QStringLiteral("[0,1,2] [2h]")},
        {"colour anchors", &Anchors, QStringLiteral("0 1 3")},
        {"stack hard links", [](const PanoDef& d) { return GroupsText(d.optimOptions.stackHardLinks); },
         QStringLiteral("{1} {0}")},
        {"local-geometry links", &LgLinks, QStringLiteral("5:{0,1}")},
    };
    for (const Row& row : table)
        EXPECT_EQ(row.read(rig.Doc()), row.after) << row.structure;
    ExpectAligned(rig.Doc(), int(pano.ImageStates().size()));
    // Indexed by the old number and holding the new one, with -1 for a removed picture.
    EXPECT_EQ(reindexed, (QVector<int>{0, -1, 1, 2}));
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Remove images"));
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" RenderPieces Blend"));
    EXPECT_EQ(need.count(), 1);
    // Colour constraints name pictures by number, so those found before the removal no longer fit
    // the renumbered pictures. One discard is asked for per removal.
    EXPECT_EQ(rig.preview->constraintDiscards.load(), 1);
    EXPECT_TRUE(rig.Doc().dirty);

    // The picture comes back last, with no link and a camera from its metadata; its
    // links are measured again and the next pass places it where the rig has it.
    ImageDef* removed = rig.source->pictures[1].get();
    SignalCount updated(&pano, &Pano::Updated);
    // The same picture is given twice and must be added once, as the count of four below shows. It
    // joins the first layer but not the second, and gets a stack of its own.
    pano.LinkAddPicture({removed, removed});
    EXPECT_EQ(updated.count(), 1);
    ASSERT_EQ(rig.Doc().ImageCount(), 4);
    EXPECT_EQ(rig.Doc().Image(3), removed);
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Add images"));
    EXPECT_EQ(pano.ImageStates().size(), 4);
    EXPECT_EQ(LayersText(rig.Doc()), QStringLiteral("[0,1,2,3] [2h]"));
    EXPECT_EQ(GroupsText(rig.Doc().stacks), QStringLiteral("{0} {1,2} {3}"));
    {
        QMutexLocker<QRecursiveMutex> lock(&rig.Doc().mutex);
        PanoDef& d = rig.Doc();
        EXPECT_EQ(d.NbPoints[3][0] + d.NbPoints[3][1] + d.NbPoints[3][2], 0);
        EXPECT_NEAR(d.cameras[3].F, source.cameras[1].F, 1e-9);
        // Old pictures 0 and 2 are now 0 and 1.
        const int oldIndex[3] = {0, 2, 3};
        // Stands in for measuring the links again. New picture 3 is old 1, so for k = 1 the pair
        // 3-1 takes the matches of old pair 1-2. Matches and counts are filled in both directions,
        // because ExpectAligned compares them cell by cell.
        for (int k = 0; k < 2; ++k)
        {
            const size_t o = size_t(oldIndex[k]);
            d.matches[3][size_t(k)] = source.matches[1][o];
            d.matches[size_t(k)][3] = source.matches[o][1];
            d.NbPoints[3][size_t(k)] = d.NbPoints[size_t(k)][3] = source.NbPoints[1][o];
        }
    }
    // The real optimiser comes back only now, after the links are in place; the earlier passes had
    // to leave the rig's cameras untouched for CameraOrder to recognise them.
    pano.Optimizer()->runFct = &OptimizePanorama::DefaultRunAndValidate;
    pano.Optimizer()->SetSettings(PlaceAll());
    pano.run();
    ExpectAligned(rig.Doc(), int(pano.ImageStates().size()));
    // The order says which rig camera each picture now is: 0, 2 and 3 moved up and the returned
    // picture 1 stands last. The limit is in degrees.
    EXPECT_LT(WorstAngle(rig.Doc(), source, {0, 2, 3, 1}), 0.01);
    EXPECT_NEAR(rig.Doc().cameras[3].F, source.cameras[1].F, 0.01 * source.cameras[1].F);
    // The label that was pending becomes a history entry when the pass completes. Entries carry a
    // prefix before the label, hence endsWith.
    EXPECT_TRUE(pano.GetHistoryList().back().endsWith(QStringLiteral("Add images")));
}

TEST(ControllerPictures, RemovalEdgesAndLayersGivenWithTheRemoval)
{
    struct Case
    {
        const char* name;
        QList<int> remove;
        QVector<QVector<int>> layers; // picture indexes before the removal; empty = none given
        QString layersAfter;
        QString label;
        int deleteSignals;
        QString reindex;
    };
    // In the second case just the first 2 counts: -1 and 9 name no picture and the repeat changes
    // nothing, so old 3 becomes 2. In the fourth, removing 0 and 2 maps 1 to 0 and 3 to 1; layer
    // {3,2} becomes [1] and {1,7} becomes [0]. Removing all pictures leaves the layer in place,
    // empty.
    const std::vector<Case> cases = {
        {"empty list", {}, {}, QStringLiteral("[0,1,2,3]"), QStringLiteral("Loaded"), 0, QString()},
        {"entries naming no picture and repeats", {2, -1, 2, 9}, {}, QStringLiteral("[0,1,2]"),
         QStringLiteral("Remove images"), 1, QStringLiteral("0 1 -1 2")},
        {"every picture", {3, 2, 1, 0}, {}, QStringLiteral("[]"), QStringLiteral("Remove images"), 1,
         QStringLiteral("-1 -1 -1 -1")},
        {"with layers naming old indexes", {0, 2}, {{3, 2}, {1, 7}}, QStringLiteral("[1] [0]"),
         QStringLiteral("Remove images and layers"), 1, QStringLiteral("-1 0 -1 1")},
        {"layers only", {}, {{3, 1}}, QStringLiteral("[3,1]"), QStringLiteral("Layers"), 0, QString()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        Pano& pano = rig.Start();
        SignalCount reindexSignals(&pano, &Pano::DeleteReindexing);
        // Values are appended across emissions, so a second signal would lengthen the text as well
        // as raise the count.
        QStringList reindex;
        QObject::connect(&pano, &Pano::DeleteReindexing, &pano, [&reindex](QVector<int> r) {
            for (int v : r)
                reindex << QString::number(v);
        }, Qt::DirectConnection);
        // An empty `layers` selects the slot without layers, so a case cannot express a call that
        // passes an empty layer list.
        if (c.layers.isEmpty())
            pano.LinkRemovePictures(c.remove);
        else
        {
            QVector<BlendedLayerDef> layers;
            for (const QVector<int>& l : c.layers)
            {
                BlendedLayerDef layer;
                for (int p : l)
                    layer.entries.append(ImageLayerRecord(p, 1, 1, 1));
                layers.append(layer);
            }
            pano.LinkRemovePicturesLayers(c.remove, layers);
        }
        EXPECT_EQ(LayersText(rig.Doc()), c.layersAfter);
        EXPECT_EQ(pano.PendingLabel(), c.label);
        EXPECT_EQ(reindexSignals.count(), c.deleteSignals);
        EXPECT_EQ(reindex.join(QLatin1Char(' ')), c.reindex);
        ExpectAligned(rig.Doc(), int(pano.ImageStates().size()));
    }
}

TEST(ControllerPictures, VisibilityLayersAndRefreshSlots)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    // The first pass uses up the label that a freshly started controller has pending. Without it
    // the check for an empty label below would fail although the slot did nothing.
    pano.run();
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    // Compared again after the layer changes: these slots announce that a preview is needed and
    // leave making the request to whoever listens.
    const size_t requests = rig.preview->RequestCount();

    // Nothing changes: no label, no signal.
    pano.SetImagesVisible({1, 12, -3}, true);
    EXPECT_TRUE(pano.PendingLabel().isEmpty());
    EXPECT_EQ(need.count(), 0);
    pano.SetImagesVisible({1}, false);
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Set image visibility"));
    EXPECT_EQ(need.count(), 1);
    // Pictures are numbered 0 to 3 here; a number outside that range reads as not visible.
    EXPECT_FALSE(pano.IsImageVisible(1));
    EXPECT_TRUE(pano.IsImageVisible(0));
    EXPECT_FALSE(pano.IsImageVisible(4));
    EXPECT_FALSE(pano.IsImageVisible(-1));

    // A mode that names no grouping leaves the layers alone.
    const QString layers = LayersText(rig.Doc());
    pano.RegroupLayersBy(9);
    EXPECT_EQ(LayersText(rig.Doc()), layers);
    EXPECT_EQ(need.count(), 1);
    // By stack position: every picture has a stack of its own.
    rig.Doc().stacks = {{0, 1}, {2, 3}};
    pano.RegroupLayersBy(5);
    // Layer n collects the n-th member of each stack: 0 and 2 come first in theirs, 1 and 3
    // second. Picture 1 was hidden above and has no "h" here, so regrouping shows it again.
    EXPECT_EQ(LayersText(rig.Doc()), QStringLiteral("[0,2] [1,3]"));
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Layers"));
    EXPECT_EQ(need.count(), 2);
    EXPECT_EQ(rig.preview->RequestCount(), requests);

    // Refresh with colour correction off: pieces and blend, Updated first, the
    // positions kept by the next optimisation.
    rig.Doc().colorEqMode = 0;
    // Both connections are direct, so the list records the order in which the slot emits. A
    // listener to Updated runs before the one that asks for a preview.
    QStringList order;
    QObject::connect(&pano, &Pano::Updated, &pano, [&order] { order << "Updated"; }, Qt::DirectConnection);
    QObject::connect(&pano, &Pano::NeedRenderingPreview, &pano, [&order] { order << "Need"; }, Qt::DirectConnection);
    pano.RefreshImageDef();
    EXPECT_EQ(order, (QStringList{"Updated", "Need"}));
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" RenderPieces Blend"));
    EXPECT_TRUE(pano.Optimizer()->options.stageSO);
    EXPECT_TRUE(rig.Doc().colorDirty);
    rig.Doc().colorEqMode = 1;
    pano.RefreshImageDef();
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" RenderPieces ColorEq Blend"));
}

TEST(ControllerPictures, ColourConstraintsOutliveARemovalUntilTheNextPass)
{
    // No picture: the pass fails early, after it has started.
    PanoDef pano(0);
    RenderPreviewSeam seam(&pano);
    ColorConstraint kept;
    kept.imageA = 3;
    kept.imageB = 2;
    seam.Renderer()->m_constraints = {kept};
    seam.DiscardColourConstraints();
    // Discarding only leaves a mark; the constraints remain until the next Render() acts on it.
    // Code that discards must not count on the list being empty straight away.
    EXPECT_EQ(seam.Renderer()->m_constraints.size(), 1u);
    try
    {
        seam.Render();
    }
    catch (...)
    {
    }
    EXPECT_TRUE(seam.Renderer()->m_constraints.empty());
    seam.Renderer()->m_constraints = {kept};
    // The first pass used up the mark, so constraints set after it survive this one. Whatever the
    // failing pass throws does not matter; the state it leaves behind does.
    try
    {
        seam.Render();
    }
    catch (...)
    {
    }
    EXPECT_EQ(seam.Renderer()->m_constraints.size(), 1u);
}

// ---------------------------------------------------------------------------
// Merging, moving and copying

TEST(ControllerPictures, MergingTwoHalvesOfARigGivesTheWholeRig)
{
    // Six cameras; this document holds 0..3, the other 2..5 in a turned frame and
    // slightly off, as if optimised on its own.
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 6);
    const PanoDef& whole = rig.source->pano;
    PanoDef* first = nullptr;
    PanoDef* second = nullptr;
    // The halves share rig pictures 2 and 3. Those are what ties the turned frame of the second
    // half to the first.
    whole.CopyToNewPanorama({0, 1, 2, 3}, first);
    whole.CopyToNewPanorama({2, 3, 4, 5}, second);
    std::unique_ptr<PanoDef> other(second);
    other->PanoramaRotate(CMatrix::RotationFromAngles(0.4, -0.9, 2.0));
    // Indexes 0 and 1 here are rig pictures 2 and 3, the shared ones. Each is turned a little
    // about a different axis, so no single turn fits both exactly and the merged cameras are
    // compared with a tolerance.
    other->cameras[0].R = CMatrix::RotationFromAngles(0.0004, 0.0, 0.0) * other->cameras[0].R;
    other->cameras[1].R = CMatrix::RotationFromAngles(0.0, -0.0004, 0.0) * other->cameras[1].R;
    // A picture of the other half with its name in capitals is still the same picture.
    ImageDef upper;
    // Differs from the first half's entry in folder and in case. The picture check below expects
    // the merged document to keep the first half's ImageDef and not this one.
    upper.fullPath = QStringLiteral("/elsewhere/CAM3.TIF");
    upper.width = 320;
    upper.height = 240;
    other->images[1] = &upper;

    // The controller takes over `first`, while `other` stays with its unique_ptr: merging reads a
    // panorama without becoming its owner.
    Pano pano(first, 0, [](PanoDef* w) { return std::make_unique<RecordingPreview>(w); });
    pano.Optimizer()->runFct = &NoOptimisation;
    pano.run();
    SignalCount updated(&pano, &Pano::Updated);
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    // No panorama and the panorama itself are passed over.
    pano.MergePanoramas({other.get(), nullptr, pano.Document()});

    PanoDef& doc = *pano.Document();
    ASSERT_EQ(doc.ImageCount(), 6);
    ExpectAligned(doc, int(pano.ImageStates().size()));
    // The document's own pictures keep numbers 0 to 3 and the new ones are appended, so pictures 2
    // and 3 of the other half become 4 and 5, matching the rig's numbering.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(doc.Image(i), whole.Image(i)) << i;
    for (int i = 0; i < 6; ++i)
        EXPECT_LT(OptimRig::AngleBetween(doc.cameras[size_t(i)].R, whole.cameras[size_t(i)].R), 0.03) << i;
    // Every link of the rig that one half knows; the points of the two shared pictures
    // are held by both halves and kept once.
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
        {
            // A pair is known when both pictures lie in 0..3 or both in 2..5. Pair 2-3 lies in
            // both and must show the rig's count, not twice that count. Pair 0-5 lies in neither
            // and stays at 0, although the rig links it, as asserted below.
            const bool known = (a < 4 && b < 4) || (a >= 2 && b >= 2);
            EXPECT_EQ(doc.NbPoints[size_t(a)][size_t(b)], known ? whole.NbPoints[size_t(a)][size_t(b)] : 0)
                << a << "," << b;
            EXPECT_EQ(doc.matches[size_t(a)][size_t(b)].Count(), doc.NbPoints[size_t(a)][size_t(b)]) << a << "," << b;
        }
    ASSERT_GT(whole.NbPoints[0][5], 0);
    EXPECT_EQ(LayersText(doc), QStringLiteral("[0,1,2,3] [2,3,4,5]"));
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Merge panorama"));
    EXPECT_EQ(need.count(), 1);
    EXPECT_EQ(updated.count(), 0);
    EXPECT_TRUE(doc.dirty);
}

TEST(ControllerPictures, MovingAndCopyingToANewPanorama)
{
    // Moving 1 and 2 out of one rig, copying them out of another: the new panoramas
    // are saved alike; the copy's source is saved as before.
    ControllerRig moved, copied;
    Pano& from = moved.Start();
    Pano& source = copied.Start();
    from.Optimizer()->runFct = source.Optimizer()->runFct = &NoOptimisation;
    from.run();
    source.run();
    // Taken before any visibility change, so that the copy's source can be compared with it once
    // its pictures are shown again.
    const QByteArray before = copied.Project();
    SignalCount needCopy(&source, &Pano::NeedRenderingPreview);
    QVector<int> reindexed;
    QObject::connect(&from, &Pano::DeleteReindexing, &from, [&reindexed](QVector<int> r) { reindexed = r; },
                     Qt::DirectConnection);
    // Both pictures hidden: the new panorama shows them, the source keeps them hidden.
    source.SetImagesVisible({1, 2}, false);
    from.SetImagesVisible({1, 2}, false);

    PanoDef* movedOut = nullptr;
    PanoDef* copiedOut = nullptr;
    from.MoveToNewPanorama({2, 1}, movedOut);
    source.CopyToNewPanorama({1, 2}, copiedOut);
    // Owners are set up before the assertion, which leaves the test on failure, so a panorama that
    // was handed out is freed either way.
    std::unique_ptr<PanoDef> ownMoved(movedOut), ownCopied(copiedOut);
    ASSERT_TRUE(movedOut && copiedOut);

    // The move: both documents hold their pictures in the old order, with their links.
    EXPECT_EQ(reindexed, (QVector<int>{0, -1, -1, 1}));
    EXPECT_EQ(from.PendingLabel(), QStringLiteral("Move images to new panorama"));
    ExpectAligned(moved.Doc(), int(from.ImageStates().size()));
    // No controller holds this document, so it supplies its own count and the check is about its
    // tables.
    ExpectAligned(*movedOut, movedOut->ImageCount());
    EXPECT_EQ(moved.Doc().Image(1), moved.source->pictures[3].get());
    EXPECT_EQ(movedOut->Image(0), moved.source->pictures[1].get());
    const auto& all = moved.source->pano.NbPoints;
    // Old pictures 0 and 3 stay and become 0 and 1, so their link is the old 0-3; the new panorama
    // holds old 1 and 2, whose link is the old 1-2.
    EXPECT_EQ(Links(moved.Doc()), QStringLiteral("0-1:%1").arg(all[0][3]));
    EXPECT_EQ(Links(*movedOut), QStringLiteral("0-1:%1").arg(all[1][2]));
    EXPECT_EQ(LayersText(moved.Doc()), QStringLiteral("[0,1]"));
    EXPECT_EQ(LayersText(*movedOut), QStringLiteral("[0,1]"));
    EXPECT_TRUE(movedOut->projectPath.isEmpty());
    EXPECT_TRUE(movedOut->optimOptions.resetLocations);

    // The copy: the source's history gains the step at once, nothing else moves.
    EXPECT_TRUE(source.GetHistoryList().back().endsWith(QStringLiteral("Copy images to new panorama")));
    EXPECT_TRUE(source.PendingLabel().isEmpty());
    EXPECT_EQ(needCopy.count(), 1); // the visibility change only
    EXPECT_EQ(LayersText(copied.Doc()), QStringLiteral("[0,1h,2h,3]"));
    // Set on the document itself and not through the controller's slot, which would leave a
    // pending label and ask for a preview. The saved text must then equal the one taken at the
    // start.
    copied.Doc().SetImagesVisible({1, 2}, true);
    EXPECT_EQ(copied.Project(), before);
    EXPECT_EQ(PanoProjectWriter::ProjectText(*copiedOut, QStringLiteral("/tmp")),
              PanoProjectWriter::ProjectText(*movedOut, QStringLiteral("/tmp")));

    // A controller on the new panorama starts as for a panorama just detected.
    Pano next(ownMoved.release(), 0, [](PanoDef* w) { return std::make_unique<RecordingPreview>(w); });
    EXPECT_EQ(next.PendingLabel(), QStringLiteral("Detected"));
    EXPECT_EQ(next.ImageStates().size(), 2);
}

// ---------------------------------------------------------------------------
// The slot table

TEST(ControllerPictures, EverySlotCanBeInvokedByNameWithDefaultArguments)
{
    const std::vector<QMetaMethod> slots = OwnSlots();
    // Private slots and overloads are in the list; inherited ones are not.
    std::set<QByteArray> names;
    for (const QMetaMethod& m : slots)
        names.insert(m.methodSignature());
    for (const char* expected : {"_Log(QString)", "_Log(QString,QVariant)", "SetDirty()", "MergePanoramas(QList<PanoDef*>)",
                                 "MoveToNewPanorama(QList<int>,PanoDef*&)"})
        EXPECT_TRUE(names.count(expected)) << expected;
    EXPECT_FALSE(names.count("quit()"));
    for (const QMetaMethod& method : slots)
    {
        const QByteArray signature = method.methodSignature();
        SCOPED_TRACE(signature.constData());
        Invoker invoker;
        Arguments args(method);
        ASSERT_TRUE(args.Complete());
        // Called here without Invoker::Invoke because the return value is wanted: Qt's metacall
        // gives a negative number once a method with that index has been handled.
        const int handled = QMetaObject::metacall(invoker.pano, QMetaObject::InvokeMetaMethod, method.methodIndex(),
                                                  args.argv.data());
        EXPECT_LT(handled, 0);
        // `args` is still alive at this point, so a pass started by the slot ends before its
        // arguments are destroyed.
        invoker.pano->wait();
        // Whatever the slot did, the document is still whole.
        QMutexLocker<QRecursiveMutex> lock(&invoker.rig.Doc().mutex);
        ExpectAligned(invoker.rig.Doc(), int(invoker.pano->ImageStates().size()));
    }
}

TEST(ControllerPictures, ShorterOverloadsBehaveAsTheFullSlotWithItsDefaults)
{
    struct Default
    {
        const char* shorter;
        const char* full; // null: a slot of its own, not a default
        QVariantList defaults;
    };
    // The defaults fill the parameters that the shorter form lacks, so their number is the
    // difference between the two: ColorLevelAuto(int) needs two, ColorLevelAuto(int,float) one. A
    // row with a null `full` is there to satisfy the completeness check and is not compared.
    const std::vector<Default> table = {
        {"SetDirty()", "SetDirty(bool)", {true}},
        {"ColorCorrectionSetMode(int)", "ColorCorrectionSetMode(int,int)", {-1}},
        {"ColorCorrectionFlags()", "ColorCorrectionFlags(int,int)", {-1, -1}},
        {"ColorCorrectionFlags(int)", "ColorCorrectionFlags(int,int)", {-1}},
        {"ColorLevelAuto(int)", "ColorLevelAuto(int,float,float)", {0.0005f, 0.0005f}},
        {"ColorLevelAuto(int,float)", "ColorLevelAuto(int,float,float)", {0.0005f}},
        {"LinkAddPicture(QList<ImageDef*>)", "LinkAddPicture(QList<ImageDef*>,int)", {0}},
        {"RemoveAllMaskPoints()", "RemoveAllMaskPoints(int)", {-1}},
        {"RemoveAllKeepMaskPoints()", "RemoveAllKeepMaskPoints(int)", {-1}},
        {"RemoveAllRemoveMaskPoints()", "RemoveAllRemoveMaskPoints(int)", {-1}},
        {"_Log(QString)", "_Log(QString,QVariant)", {QVariant::fromValue(QVariant())}},
        {"HistoryUndo()", nullptr, {}},
        {"SetImageLocation(int,double,double,double,double)", nullptr, {}},
    };
    const QMetaObject& mo = Pano::staticMetaObject;

    // Every overload whose parameters begin another's has a row.
    const std::vector<QMetaMethod> slots = OwnSlots();
    std::set<QByteArray> rows;
    for (const Default& d : table)
        rows.insert(QByteArray(d.shorter));
    for (const QMetaMethod& a : slots)
        for (const QMetaMethod& b : slots)
        {
            if (a.name() != b.name() || a.parameterCount() >= b.parameterCount())
                continue;
            // With equal names, `a` shortens `b` when its types are exactly the first types of
            // `b`. A slot without parameters shortens each longer one of its name, which is why
            // HistoryUndo() needs a row.
            if (b.parameterTypes().mid(0, a.parameterCount()) != a.parameterTypes())
                continue;
            EXPECT_TRUE(rows.count(a.methodSignature()))
                << a.methodSignature().constData() << " shortens " << b.methodSignature().constData()
                << ": add its defaults to the table";
        }

    for (const Default& d : table)
    {
        // indexOfMethod() matches normalised signatures, so the table has to spell them as Qt
        // does, without spaces or const references. A row whose shorter form is not found is
        // passed over, while a missing full form fails.
        const int shortIndex = mo.indexOfMethod(d.shorter);
        if (!d.full || shortIndex < 0)
            continue;
        SCOPED_TRACE(d.shorter);
        const int fullIndex = mo.indexOfMethod(d.full);
        ASSERT_GE(fullIndex, 0);
        // Two controllers on rigs of their own, so both calls start from the same state.
        // Parameters common to both forms are default-made in each, which leaves the defaults in
        // the row as the one possible source of a difference.
        Invoker viaShort, viaFull;
        viaShort.Invoke(mo.method(shortIndex));
        viaFull.Invoke(mo.method(fullIndex), d.defaults);
        EXPECT_EQ(viaShort.Observe(), viaFull.Observe());
    }
}
