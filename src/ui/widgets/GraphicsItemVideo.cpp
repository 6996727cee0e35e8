#include "ui/widgets/GraphicsItemVideo.h"

#include "ui/widgets/ZuiWidgetVideoPlayer.h"

#include <QtCore/QFileInfo>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsGridLayout>
#include <QtWidgets/QGraphicsProxyWidget>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyleOptionTitleBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

#include <algorithm>

namespace
{
// The frame style of one tile with its title cut in the middle: cameras' files differ at
// their ends (..._cam1.mp4, ..._cam2.mp4), which the item and the built-in style cut off.
class TileFrameStyle : public QProxyStyle
{
public:
    TileFrameStyle(QStyle* base, const QGraphicsWidget* tile) : QProxyStyle(base), tile(tile) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionTitleBar*>(option);
        if (control != CC_TitleBar || !bar || !painter) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QStyleOptionTitleBar cut(*bar);
        const QRect label = subControlRect(CC_TitleBar, bar, SC_TitleBarLabel, widget);
        // Measured in bold, which the title may be written in: the base style cuts what
        // does not fit, and keeps 14 pixels free beside it.
        QFont bold = painter->font();
        bold.setBold(true);
        // The item hands over its title already cut at the end.
        cut.text = QFontMetrics(bold).elidedText(tile->windowTitle(), Qt::ElideMiddle, std::max(0, label.width() - 14));
        QProxyStyle::drawComplexControl(control, &cut, painter, widget);
    }

private:
    const QGraphicsWidget* tile;
};
} // namespace

GraphicsItemVideo::GraphicsItemVideo(QGraphicsScene* scene, const QString& file)
    : QGraphicsWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      videoPlayer(new ZuiWidgetVideoPlayer())
{
    videoPlayer->setObjectName(QStringLiteral("GraphicsWidget"));
    videoPlayer->load(file, false);
    videoPlayer->setMuted(true);

    QGraphicsProxyWidget* proxy = scene->addWidget(videoPlayer);

    // The plain built-in style draws the window frame and title bar; the item keeps it.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        auto* frameStyle = new TileFrameStyle(fusion, this); // takes fusion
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
