/*
 * Paints a fading strip of fixed height along the top and bottom edges and leaves the middle
 * unpainted, so the view underneath shows through.
 */
#include "app/QRVAlphaCurtainView.h"

#include <QLinearGradient>
#include <QPainter>

QRVAlphaCurtainView::QRVAlphaCurtainView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keeps Qt from filling the widget with a background before painting, which could hide the
    // view below.
    setAttribute(Qt::WA_NoSystemBackground);
}

QRect QRVAlphaCurtainView::topStrip(const QRect &bounds)
{
    return QRect(bounds.x(), bounds.y(), bounds.width(), StripHeight);
}

QRect QRVAlphaCurtainView::bottomStrip(const QRect &bounds)
{
    return QRect(bounds.x(), bounds.y() + bounds.height() - StripHeight, bounds.width(), StripHeight);
}

void QRVAlphaCurtainView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor opaque = palette().color(QPalette::Base);
    // The same colour with zero alpha, so only the opacity changes along the strip.
    QColor clear = opaque;
    clear.setAlphaF(0.0);
    // Opaque at the edge, fading towards the middle.
    const QRect top = topStrip(rect());
    // QRect's bottom is its last row, one less than y + height. The extra pixel makes the gradient
    // run over the full 10 rows instead of 9.
    QLinearGradient downwards(top.topLeft(), top.bottomLeft() + QPoint(0, 1));
    downwards.setColorAt(0.0, opaque);
    downwards.setColorAt(1.0, clear);
    painter.fillRect(top, downwards);
    const QRect bottom = bottomStrip(rect());
    QLinearGradient upwards(bottom.bottomLeft() + QPoint(0, 1), bottom.topLeft());
    upwards.setColorAt(0.0, opaque);
    upwards.setColorAt(1.0, clear);
    painter.fillRect(bottom, upwards);
}
