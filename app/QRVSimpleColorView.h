#pragma once

#include <QColor>
#include <QWidget>

// A view filled with one colour, such as the background behind a panel's contents.
class QRVSimpleColorView : public QWidget
{
    Q_OBJECT

public:
    explicit QRVSimpleColorView(QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};
