#include "ui/widgets/GraphicsItemVideo.h"

#include "ui/widgets/ZuiWidgetVideoPlayer.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QGraphicsGridLayout>
#include <QtWidgets/QGraphicsProxyWidget>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

GraphicsItemVideo::GraphicsItemVideo(QGraphicsScene* scene, const QString& file)
    : QGraphicsWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      videoPlayer(new ZuiWidgetVideoPlayer())
{
    videoPlayer->setObjectName(QStringLiteral("GraphicsWidget"));
    videoPlayer->load(file, false);
    videoPlayer->setMuted(true);

    QGraphicsProxyWidget* proxy = scene->addWidget(videoPlayer);

    // The plain built-in style draws the window frame and title bar; the item keeps it.
    if (QStyle* frameStyle = QStyleFactory::create(QStringLiteral("Fusion"))) {
        frameStyle->setParent(this);
        setStyle(frameStyle);
    }

    QPalette pal = videoPlayer->palette();
    const QBrush highlight = pal.brush(QPalette::Highlight);
    const QBrush alternate = pal.brush(QPalette::AlternateBase);
    pal.setBrush(QPalette::Active, QPalette::Highlight, highlight);
    pal.setBrush(QPalette::Window, alternate);
    pal.setBrush(QPalette::Base, alternate);
    pal.setBrush(QPalette::Active, QPalette::Base, highlight);
    pal.setBrush(QPalette::Light, alternate);
    pal.setBrush(QPalette::Midlight, alternate);
    pal.setBrush(QPalette::Dark, alternate);
    pal.setBrush(QPalette::Mid, alternate);
    // The title must read on its bar whatever the application's text colour is.
    const auto readableOn = [](const QBrush& b) { return b.color().lightness() > 128 ? QColor(Qt::black) : QColor(Qt::white); };
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        pal.setColor(role, readableOn(alternate));
    pal.setColor(QPalette::Active, QPalette::Text, readableOn(highlight));
    pal.setColor(QPalette::HighlightedText, readableOn(highlight));
    setPalette(pal);

    setWindowTitle(QFileInfo(file).fileName());

    auto* grid = new QGraphicsGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addItem(proxy, 0, 0);
    setLayout(grid);

    setFlag(QGraphicsItem::ItemIsMovable);
    setFlag(QGraphicsItem::ItemIsSelectable);
    scene->addItem(this);
}

GraphicsItemVideo::~GraphicsItemVideo() = default;
