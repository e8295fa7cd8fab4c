#pragma once

#include <QColor>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>

// Saves, as fileName in the build folder, the picture of a sheet as the user sees it: the window
// dimmed, the sheet over its top middle (the offscreen platform draws each window on its own).
inline bool saveSheetPicture(QWidget *window, QWidget *sheet, const QString &fileName)
{
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    const QPixmap sheetPicture = sheet->grab();
    painter.drawPixmap((picture.width() - sheetPicture.width()) / 2, 20, sheetPicture);
    painter.end();
    return picture.save(QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(fileName));
}
