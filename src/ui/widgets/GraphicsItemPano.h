#pragma once
// One reference panorama in the main window's panorama list: a thumbnail of the
// stitched panorama with its name, output type and size under it. The project is
// loaded when the item is made and again when its owner sees the file change; the
// videos its pictures were taken from are remembered. At most one item of a scene is selected; a double click opens the
// project in the program the desktop associates with it.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QGraphicsItemGroup>

class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsTextItem;

class GraphicsItemPano : public QGraphicsItemGroup
{
public:
    GraphicsItemPano(QGraphicsScene* scene, const QString& path, const QColor& textColor);
    ~GraphicsItemPano() override;

    QString path() const { return m_path; }
    QStringList videos() const { return m_videos; }
    // The panorama's pictures, as the project names them (found or not).
    QStringList pictures() const { return m_pictures; }
    // Reads the project file again: thumbnail, caption and videos.
    void LoadPano();

    // The video a picture saved from a frame was taken from: "<folder>/<video name>"
    // for a picture "<folder>/<frame>-<video name>.tif".
    static QString VideoOfPicture(const QString& picturePath);
    // A panorama thumbnail fitted within 200 x 100, its first 800 bytes cleared.
    static QImage Thumbnail(const QImage& image);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QString m_path;
    QStringList m_videos;
    QStringList m_pictures;
    QGraphicsPixmapItem* m_thumbnail;
    QGraphicsTextItem* m_caption;
};
