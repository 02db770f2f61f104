/*
 * Renders the embedded SVG once for each listed size and gathers the pixmaps into one icon.
 */
#include "appicon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace AppIcon {

QIcon icon()
{
    QSvgRenderer renderer(QStringLiteral(":/icons/us.tolvane.player.svg"));
    if (!renderer.isValid())
        return {};
    QIcon result;
    for (const int size : sizes) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined, so this clears what the drawing leaves uncovered.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace AppIcon
