#pragma once

// Helpers shared by the two windows, which are both drawn to pixel positions.

#include <QFont>
#include <QFrame>
#include <QString>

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

/// Gives a control its design name, so that tests and automation find it.
template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

/// A raised panel, as the windows use to group controls.
inline QFrame* makePanel(QWidget* parent, const char* name) {
    auto* panel = named(new QFrame(parent), name);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Raised);
    return panel;
}
