/*
 * Builds and refreshes a list entry for one panorama project. LoadPano does the main work: it
 * loads the project through a command, runs a controller over a copy to get the thumbnail, then
 * fills the picture and video lists, the pixmap and the caption. The constructor calls it once
 * before grouping the two child items, and it can be called again to refresh them in place.
 * Selection and double clicks are handled by the item itself.
 */
#include "ui/widgets/GraphicsItemPano.h"

#include "kernel/controller/Pano.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/project/Cmd.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QPixmap>
#include <QtWidgets/QGraphicsPixmapItem>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QGraphicsTextItem>

#include <cstring>
#include <memory>

namespace GraphicsItemPanoDetail
{
constexpr int ThumbWidth = 200;
constexpr int ThumbHeight = 100;
constexpr int ClearedBytes = 800;
} // namespace GraphicsItemPanoDetail

GraphicsItemPano::GraphicsItemPano(QGraphicsScene* scene, const QString& path, const QColor& textColor)
    : QGraphicsItemGroup(nullptr), m_path(path), m_thumbnail(new QGraphicsPixmapItem), m_caption(new QGraphicsTextItem)
{
    m_thumbnail->setPos(1, 0);
    m_caption->setDefaultTextColor(textColor);
    m_caption->setTextWidth(GraphicsItemPanoDetail::ThumbWidth);
    // Content and positions are set before grouping, because a group takes in a child's bounds at
    // the moment it is added.
    LoadPano();
    m_caption->setPos(0, 100);
    addToGroup(m_thumbnail);
    addToGroup(m_caption);
    setFlag(QGraphicsItem::ItemIsSelectable, true);
    // Lets code that holds only a plain QGraphicsItem read the path.
    setData(0, path);
    if (scene)
        scene->addItem(this);
}

GraphicsItemPano::~GraphicsItemPano() = default;

QString GraphicsItemPano::VideoOfPicture(const QString& picturePath)
{
    const QFileInfo info(picturePath);
    QString name = info.fileName();
    if (name.endsWith(QStringLiteral(".tif")))
        name.chop(4);
    // Seven characters are cut: a six-digit frame number and its hyphen. "/a/000123-clip.mp4.tif"
    // becomes "/a/clip.mp4".
    return info.path() + QLatin1Char('/') + name.mid(7);
}

QImage GraphicsItemPano::Thumbnail(const QImage& image)
{
    using namespace GraphicsItemPanoDetail;
    // The proportions are kept: a 400 x 100 image becomes 200 x 50, a 100 x 100 one stays that
    // size.
    QImage thumb = image.scaled(ThumbWidth, ThumbHeight, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (!thumb.isNull()) {
        // The top of the thumbnail is blanked (the top row of a full-width one).
        const qsizetype bytes = std::min<qsizetype>(ClearedBytes, thumb.sizeInBytes());
        std::memset(thumb.bits(), 0, size_t(bytes));
    }
    return thumb;
}

void GraphicsItemPano::LoadPano()
{
    using namespace GraphicsItemPanoDetail;
    std::unique_ptr<PanoDef> pano;
    {
        CmdDef command;
        command.AddPanoProject(m_path);
        Cmd run(&command);
        std::vector<GroupDef*> groups;
        std::vector<PanoDef*> panos;
        run.Execute(groups, panos);
        // Only the first panorama is used. It is copied because everything the command returned is
        // deleted just below.
        if (!panos.empty() && panos.front()) {
            pano = std::make_unique<PanoDef>();
            *pano = *panos.front();
        }
        for (PanoDef* p : panos)
            delete p;
        for (GroupDef* g : groups)
            delete g;
    }
    // When nothing could be loaded, a transparent picture of full size takes the thumbnail's
    // place, and the lists and caption keep what they held.
    if (!pano) {
        QPixmap blank(ThumbWidth, ThumbHeight);
        blank.fill(Qt::transparent);
        m_thumbnail->setPixmap(blank);
        return;
    }

    // One pass of a controller renders the panorama and leaves its thumbnail; the
    // controller owns the panorama from here on.
    PanoDef* document = pano.release();
    Pano controller(document, 0);
    controller.run();
    // Belongs to the controller, so it must not be used after this function returns.
    const PanoDef* panoDef = controller.Document();

    m_videos.clear();
    m_pictures.clear();
    for (int i = 0; i < panoDef->ImageCount(); ++i) {
        const ImageDef* picture = panoDef->Image(i);
        if (!picture)
            continue;
        m_pictures.append(picture->GetFullPath());
        const QString video = VideoOfPicture(picture->GetFullPath());
        // Pictures are listed whether or not they exist, but videos only when the file is found,
        // so the two lists need not match by index.
        if (QFileInfo::exists(video))
            m_videos.append(video);
    }

    const QImage thumb = Thumbnail(panoDef->Thumbnail);
    m_thumbnail->setPixmap(QPixmap::fromImage(thumb));

    // One call: a name holding "%1" would be filled by a chained arg.
    m_caption->setPlainText(QStringLiteral("%1\n%2 - %3 x %4")
                                .arg(QFileInfo(m_path).baseName(), panoDef->render_fileType,
                                     QString::number(panoDef->NCols), QString::number(panoDef->NRows)));
}

QVariant GraphicsItemPano::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // This notice comes before the item's own state changes, so clearing the scene deselects the
    // others and not this one. Their own notices carry false and do not enter this branch again.
    if (change == QGraphicsItem::ItemSelectedChange && value.toBool() && scene())
        scene()->clearSelection();
    return QGraphicsItemGroup::itemChange(change, value);
}

void GraphicsItemPano::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    Q_UNUSED(event);
    // A path made into a URL by hand breaks on '#', '?' and '%'.
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_path));
}
