/*
 * Fills the widget with one colour: setColor() stores it and requests a repaint, and paintEvent()
 * covers just the exposed rectangle.
 */
#include "app/QRVSimpleColorView.h"

#include <QPaintEvent>
#include <QPainter>

QRVSimpleColorView::QRVSimpleColorView(QWidget *parent)
    : QWidget(parent)
{
}

void QRVSimpleColorView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void QRVSimpleColorView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), m_color);
}
