// The reference panorama item: thumbnail and caption of a saved project, the
// videos its frame pictures came from, single selection, and opening on a double
// click.
#include "../kernel/support/SyntheticRig.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"
#include "ui/widgets/GraphicsItemPano.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsSceneMouseEvent>
#include <QtWidgets/QGraphicsTextItem>

namespace
{
// Receives the URLs the desktop services would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

class GraphicsItemPanoTest : public ::testing::Test
{
protected:
    void SetUp() override { EngineGlobals::Init(QStringLiteral("Quillis Video 1.0")); }
    void TearDown() override { EngineGlobals::Release(); }

    // A two-camera rig saved as <folder>/<name>.pano; its pictures are named as
    // frames of the videos cam0.mp4 and cam1.mp4, which exist when makeVideos is set.
    QString SaveRig(const QString& folder, const QString& name, int panoW, int panoH, bool makeVideos)
    {
        QDir().mkpath(folder);
        SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(2, SyntheticRig::Lens::Rectilinear, 160, 120, 120.0));
        const QStringList written = rig.WritePictures(folder);
        QStringList paths;
        for (int i = 0; i < written.size(); ++i) {
            const QString frame = folder + QStringLiteral("/000012-cam%1.mp4.tif").arg(i);
            QFile::remove(frame);
            EXPECT_TRUE(QFile::rename(written[i], frame));
            paths << frame;
            if (makeVideos) {
                QFile video(folder + QStringLiteral("/cam%1.mp4").arg(i));
                EXPECT_TRUE(video.open(QIODevice::WriteOnly));
            }
        }
        auto doc = rig.Document(panoW, panoH, paths);
        doc->pano.BlendedLayers.resize(1);
        for (int i = 0; i < written.size(); ++i)
            doc->pano.BlendedLayers[0].entries.push_back(ImageLayerRecord(i, 1, 1, 1));
        doc->pano.render_fileType = QStringLiteral("jpg");
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".pano");
        QString error;
        EXPECT_TRUE(doc->pano.SaveProject(path, &error)) << error.toStdString();
        return path;
    }

    ScratchDir dir;
};
} // namespace

TEST_F(GraphicsItemPanoTest, ThumbnailCaptionAndVideos)
{
    const QString path = SaveRig(dir.File("rig"), "ref.frame", 400, 200, true);
    QGraphicsScene scene;
    auto* item = new GraphicsItemPano(&scene, path, Qt::red);
    EXPECT_EQ(item->scene(), &scene);
    EXPECT_EQ(item->path(), path);
    EXPECT_EQ(item->data(0).toString(), path);
    EXPECT_TRUE(item->flags() & QGraphicsItem::ItemIsSelectable);
    EXPECT_EQ(item->videos(), (QStringList{dir.File("rig/cam0.mp4"), dir.File("rig/cam1.mp4")}));

    const auto children = item->childItems();
    ASSERT_EQ(children.size(), 2);
    auto* thumb = qgraphicsitem_cast<QGraphicsPixmapItem*>(children[0]);
    auto* caption = qgraphicsitem_cast<QGraphicsTextItem*>(children[1]);
    ASSERT_TRUE(thumb && caption);
    EXPECT_EQ(thumb->pos(), QPointF(1, 0));
    EXPECT_EQ(caption->pos(), QPointF(0, 100));
    EXPECT_EQ(caption->defaultTextColor(), QColor(Qt::red));
    const QImage image = thumb->pixmap().toImage();
    EXPECT_EQ(image.size(), QSize(200, 100));
    // The top row is blanked, the rest shows the panorama.
    bool topClear = true, bodyShown = false;
    for (int x = 0; x < image.width(); ++x)
        topClear = topClear && (image.pixel(x, 0) & 0xffffffu) == 0u;
    for (int x = 0; x < image.width(); ++x)
        bodyShown = bodyShown || qGray(image.pixel(x, 50)) > 0;
    EXPECT_TRUE(topClear);
    EXPECT_TRUE(bodyShown);
    const QStringList lines = caption->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "ref"); // the name up to its first dot
    EXPECT_TRUE(lines[1].startsWith("jpg - ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(" x ")) << lines[1].toStdString();
}

TEST(GraphicsItemPanoThumbnail, FitsTheBoxAndClearsItsTop)
{
    struct Case
    {
        QSize in;
        QSize out;
        int clearedRows; // of 32-bit pixels: 800 bytes
    };
    const Case cases[] = {
        {{200, 100}, {200, 100}, 1},
        {{400, 200}, {200, 100}, 1}, // 2:1
        {{800, 200}, {200, 50}, 1},  // 4:1
        {{100, 100}, {100, 100}, 2}, // 1:1: the top two rows
        {{10, 10}, {100, 100}, 2},
    };
    for (const Case& c : cases) {
        QImage in(c.in, QImage::Format_ARGB32);
        in.fill(qRgb(200, 120, 40));
        const QImage out = GraphicsItemPano::Thumbnail(in);
        EXPECT_EQ(out.size(), c.out) << c.in.width() << "x" << c.in.height();
        for (int y = 0; y < out.height(); ++y) {
            const bool cleared = y < c.clearedRows;
            EXPECT_EQ(out.pixel(out.width() - 1, y) == 0u, cleared) << "row " << y;
        }
    }
    // An image smaller than 800 bytes is cleared as far as it goes; an empty one stays empty.
    QImage tiny(4, 4, QImage::Format_Grayscale8);
    tiny.fill(255);
    EXPECT_EQ(GraphicsItemPano::Thumbnail(tiny).size(), QSize(100, 100));
    EXPECT_TRUE(GraphicsItemPano::Thumbnail(QImage()).isNull());
}

// The caption is the project's name up to its first dot, the output type and size,
// whatever the name holds.
TEST_F(GraphicsItemPanoTest, CaptionOfAnyProjectName)
{
    const struct
    {
        const char* name;
        const char* firstLine;
    } cases[] = {
        {"plain", "plain"},
        {"50%1off", "50%1off"},
        {"a%2b%3c%4", "a%2b%3c%4"},
        {"%9.take", "%9"},
    };
    QGraphicsScene scene;
    QString sizeLine;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = SaveRig(dir.File(QStringLiteral("caption-%1").arg(&c - cases)), c.name, 400, 200, false);
        auto* item = new GraphicsItemPano(&scene, path, Qt::black);
        auto* caption = qgraphicsitem_cast<QGraphicsTextItem*>(item->childItems()[1]);
        ASSERT_TRUE(caption);
        const QStringList lines = caption->toPlainText().split('\n');
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], QLatin1String(c.firstLine));
        // The same rig each time: the same output size, in digits.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^jpg - \\d+ x \\d+$")).match(lines[1]).hasMatch())
            << lines[1].toStdString();
        if (&c == cases)
            sizeLine = lines[1];
        EXPECT_EQ(lines[1], sizeLine);
    }
}

TEST_F(GraphicsItemPanoTest, MovedVideosAndUnreadableProjects)
{
    QGraphicsScene scene;
    // Pictures whose videos are not beside them: no videos, still a thumbnail and a caption.
    const QString path = SaveRig(dir.File("moved"), "moved", 400, 200, false);
    auto* moved = new GraphicsItemPano(&scene, path, Qt::black);
    EXPECT_TRUE(moved->videos().isEmpty());
    auto* thumb = qgraphicsitem_cast<QGraphicsPixmapItem*>(moved->childItems()[0]);
    EXPECT_EQ(thumb->pixmap().size(), QSize(200, 100));
    EXPECT_FALSE(qgraphicsitem_cast<QGraphicsTextItem*>(moved->childItems()[1])->toPlainText().isEmpty());

    // A project that cannot be read: blank 200 x 100 thumbnail, no caption.
    auto* missing = new GraphicsItemPano(&scene, dir.File("nothing.pano"), Qt::black);
    EXPECT_EQ(qgraphicsitem_cast<QGraphicsPixmapItem*>(missing->childItems()[0])->pixmap().size(), QSize(200, 100));
    EXPECT_TRUE(qgraphicsitem_cast<QGraphicsTextItem*>(missing->childItems()[1])->toPlainText().isEmpty());
    EXPECT_TRUE(missing->videos().isEmpty());
}

TEST_F(GraphicsItemPanoTest, OneSelectedItemAndDoubleClickOpensTheProject)
{
    QGraphicsScene scene;
    auto* a = new GraphicsItemPano(&scene, dir.File("a #1.pano"), Qt::black);
    auto* b = new GraphicsItemPano(&scene, dir.File("b.pano"), Qt::black);
    a->setSelected(true);
    EXPECT_TRUE(a->isSelected());
    b->setSelected(true);
    EXPECT_FALSE(a->isSelected());
    EXPECT_TRUE(b->isSelected());
    EXPECT_EQ(scene.selectedItems().size(), 1);

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QGraphicsSceneMouseEvent event(QEvent::GraphicsSceneMouseDoubleClick);
    event.setButton(Qt::LeftButton);
    scene.sendEvent(a, &event);
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    // '#' stays part of the file name instead of starting a fragment.
    EXPECT_EQ(catcher.urls[0].toLocalFile(), dir.File("a #1.pano"));
}

#include "GraphicsItemPano_test.moc"
