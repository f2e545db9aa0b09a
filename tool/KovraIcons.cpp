/*
 * Paints every picture the tool shows with QPainter instead of loading image files: the
 * application icon at several sizes, the five tree-state images, the no-access symbol and the
 * frames of the busy animation. Each picture starts from a transparent premultiplied-ARGB canvas
 * from Canvas and, where it scales, is drawn on a fixed grid (64 for the application icon, 32 for
 * the no-access symbol) that is scaled to the requested size. DrawChip is shared by the
 * application icon, the Root tree image and the busy frames. Tree images are drawn on their first
 * request and then kept in a static array indexed by the enum.
 */
#include "tool/KovraIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace {

QImage Canvas(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A chip seen from above, on a grid of the given size, centred at c.
void DrawChip(QPainter& painter, QPointF c, qreal body, const QColor& colour) {
    // Pins are a seventh of the body wide and 1.4 times that long; with a body of 30 that gives
    // pins of about 4.3 by 6.
    const qreal pin = body / 7;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#b8bec6"));
    for (int i = 0; i < 3; ++i) {
        // The three pins on each side are centred at -body/3, 0 and +body/3 from c, and pin/2 is
        // subtracted so that each pin is centred on its spot; with a body of 30 the left edges
        // fall near -12.1, -2.1 and 7.9.
        const qreal offset = -body / 3 + i * body / 3 - pin / 2;
        // The top and bottom pins (then the left and right ones) start at the body's edge and
        // reach outward, so the body drawn afterwards does not cover them.
        painter.drawRect(QRectF(c.x() + offset, c.y() - body / 2 - pin * 1.4, pin, pin * 1.4));
        painter.drawRect(QRectF(c.x() + offset, c.y() + body / 2, pin, pin * 1.4));
        painter.drawRect(QRectF(c.x() - body / 2 - pin * 1.4, c.y() + offset, pin * 1.4, pin));
        painter.drawRect(QRectF(c.x() + body / 2, c.y() + offset, pin * 1.4, pin));
    }
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(c.x() - body / 2, c.y() - body / 2, body, body), body / 10,
                            body / 10);
}

// Declared here so that TreeImagePixmap, which is outside the anonymous namespace, can call the
// drawer defined further down.
QPixmap DrawTreeImage(TreeImage which);

}  // namespace

QImage KovraIconImage(int size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A scale of size/64 lets one set of coordinates serve every size; a 16-pixel icon is drawn at
    // a factor of 0.25.
    painter.scale(size / 64.0, size / 64.0);  // drawn on a 64 x 64 grid
    painter.setPen(Qt::NoPen);
    QLinearGradient background(0, 2, 0, 62);
    background.setColorAt(0, QColor("#3b7a4a"));
    background.setColorAt(1, QColor("#22492c"));
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 11, 11);
    DrawChip(painter, {32, 32}, 30, QColor("#1e2328"));
    // The flash being written: a bolt on the chip.
    painter.setBrush(QColor("#f6c544"));
    QPainterPath bolt;
    bolt.moveTo(35, 19);
    bolt.lineTo(25, 34);
    bolt.lineTo(31, 34);
    bolt.lineTo(28, 45);
    bolt.lineTo(39, 29);
    bolt.lineTo(33, 29);
    bolt.closeSubpath();
    painter.drawPath(bolt);
    return image;
}

QIcon KovraIcon() {
    QIcon icon;
    // One pixmap per size lets QIcon choose the closest match instead of scaling a single image.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(KovraIconImage(size)));
    return icon;
}

QPixmap TreeImagePixmap(TreeImage which) {
    // Drawn once each: the tree asks for them on every state change.
    static QPixmap drawn[5];
    // The enum's value is used directly as the index, so it must stay within the array's five
    // slots, and a null pixmap marks a slot that has not been drawn yet.
    QPixmap& pixmap = drawn[static_cast<int>(which)];
    if (pixmap.isNull())
        pixmap = DrawTreeImage(which);
    return pixmap;
}

namespace {

QPixmap DrawTreeImage(TreeImage which) {
    QImage image = Canvas(16);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen line(Qt::black, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (which) {
        case TreeImage::Ready: {
            line.setColor(QColor("#1f9a3a"));
            painter.setPen(line);
            QPainterPath tick;
            tick.moveTo(3, 8.5);
            tick.lineTo(6.5, 12);
            tick.lineTo(13, 4);
            painter.drawPath(tick);
            break;
        }
        case TreeImage::Modified: {
            // A wrench: handle and an open jaw.
            painter.setPen(QPen(QColor("#a37800"), 1));
            painter.setBrush(QColor("#f2c230"));
            painter.save();
            // Moving the origin to the canvas centre and rotating by 45 degrees lays the wrench
            // along the diagonal.
            painter.translate(8, 8);
            painter.rotate(45);
            painter.drawRoundedRect(QRectF(-1.6, -1, 3.2, 8), 1, 1);
            QPainterPath jaw;
            jaw.addEllipse(QPointF(0, -3.5), 3.8, 3.8);
            QPainterPath gap;
            gap.addRect(QRectF(-1.3, -8, 2.6, 4.8));
            // Subtracting the narrow rectangle from the top of the circle cuts the open jaw.
            painter.drawPath(jaw.subtracted(gap));
            painter.restore();
            break;
        }
        case TreeImage::NoAccess:
            line.setColor(QColor("#d1352b"));
            line.setWidthF(2.8);
            painter.setPen(line);
            painter.drawLine(QPointF(4, 4), QPointF(12, 12));
            painter.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
        case TreeImage::Root:
            DrawChip(painter, {8, 8}, 8.5, QColor("#2d3640"));
            break;
        case TreeImage::Busy: {
            // Dark chevrons in a white rim: the rim stands out on the blue of
            // a selected row, the dark core on a white one.
            for (const auto& [colour, width] :
                 {std::pair{QColor(Qt::white), 4.0}, std::pair{QColor("#123a66"), 2.0}}) {
                // Each chevron is drawn twice, first 4 wide in white and then 2 wide in dark blue
                // on top, which leaves a 1-pixel white rim on both sides.
                line.setColor(colour);
                line.setWidthF(width);
                painter.setPen(line);
                for (int i = 0; i < 3; ++i) {
                    // The three chevrons sit at y 3.5, 7.5 and 11.5, and each rises from y+3 at
                    // its ends to y at its centre.
                    const qreal y = 3.5 + i * 4;
                    painter.drawPolyline(
                        QPolygonF(QList<QPointF>{{3.5, y + 3}, {8, y}, {12.5, y + 3}}));
                }
            }
            break;
        }
    }
    painter.end();
    return QPixmap::fromImage(image);
}

}  // namespace

QPixmap NoAccessPixmap(int size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#d1352b"));
    painter.drawEllipse(QRectF(1, 1, 30, 30));
    painter.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(11, 11), QPointF(21, 21));
    painter.drawLine(QPointF(21, 11), QPointF(11, 21));
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap BusyFrame(int frame, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Data running into a chip: chevrons that light up one after the other.
    const qreal h = size.height();
    // The chip is placed at the right-hand end, its centre h/2 from the right edge and its body
    // 0.55 of the height.
    DrawChip(painter, {size.width() - h / 2, h / 2}, h * 0.55, QColor("#2d3640"));
    const int chevrons = 5;
    // The chevrons share the width that is left after 1.1 times the height is reserved for the
    // chip; for 100 by 20 that gives a step of (100 - 22) / 5 = 15.6.
    const qreal step = (size.width() - h * 1.1) / chevrons;
    for (int i = 0; i < chevrons; ++i) {
        // The lit count cycles from 0 to 5, so frame 0 lights none, frame 5 lights all five and
        // frame 6 starts again with none.
        const int lit = frame % (chevrons + 1);
        QColor colour(i < lit ? "#2f6fb8" : "#c7d3e0");
        painter.setPen(QPen(colour, h / 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal x = 2 + i * step;
        painter.drawPolyline(
            QPolygonF(QList<QPointF>{{x, h * 0.2}, {x + step * 0.6, h / 2}, {x, h * 0.8}}));
    }
    painter.end();
    return QPixmap::fromImage(image);
}
