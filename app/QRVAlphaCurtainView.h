#pragma once

#include <QRect>
#include <QWidget>

// Soft fades at the top and bottom edge of a view lying under it (the scrolling credits of the
// about panel): a strip at each edge goes from the text background colour at the edge to nothing
// inwards. Clicks pass through to the view below.
class QRVAlphaCurtainView : public QWidget
{
    Q_OBJECT

public:
    // The strips are this high whatever the view's height.
    static constexpr int StripHeight = 10;

    explicit QRVAlphaCurtainView(QWidget *parent = nullptr);

    // The strip along the top edge and the one along the bottom edge of bounds.
    static QRect topStrip(const QRect &bounds);
    static QRect bottomStrip(const QRect &bounds);

protected:
    void paintEvent(QPaintEvent *event) override;
};
