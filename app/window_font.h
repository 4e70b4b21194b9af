#pragma once

#include <QFont>

/// The windows were drawn for a narrow 11-pixel sans-serif font; a condensed
/// sans-serif face of the same pixel size keeps their texts inside the drawn
/// controls with the fonts Linux desktops have.
inline QFont designedFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setStretch(QFont::Condensed);
    font.setPixelSize(11);
    return font;
}
