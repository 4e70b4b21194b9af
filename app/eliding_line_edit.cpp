/*
 * Draws the text with its middle elided while nobody edits it and leaves the painting to QLineEdit
 * otherwise. One flag decides: a key press or a click opens the box, while losing the focus, or a
 * text change outside key handling, closes it. Painting reads that flag and the measured width, so
 * the stored text stays whole.
 */
#include "app/eliding_line_edit.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// QLineEdit's own inner margins around its text, in pixels.
constexpr int HorizontalMargin = 2;
constexpr int VerticalMargin = 1;

} // namespace

ElidingLineEdit::ElidingLineEdit(QWidget* parent) : QLineEdit(parent) {
    // A text set from outside (the combo box puts a chosen item here) is shown
    // closed again; one the operator types stays open.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!m_inUserInput)
            m_editing = false;
    });
}

int ElidingLineEdit::textWidth() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                               .marginsRemoved(textMargins());
    // Contents 100 pixels wide leave 96 for text; paintEvent insets by the same margin, so a text
    // measured as fitting is drawn whole.
    return contents.width() - 2 * HorizontalMargin;
}

QString ElidingLineEdit::closedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, textWidth());
}

bool ElidingLineEdit::elides() const {
    return fontMetrics().horizontalAdvance(text()) > textWidth();
}

void ElidingLineEdit::paintEvent(QPaintEvent* event) {
    if (!showsElided()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    // The base class does not paint in this branch, so the frame and background are drawn here,
    // under the text.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    const QRect contents =
        style()
            ->subElementRect(QStyle::SE_LineEditContents, &option, this)
            .marginsRemoved(textMargins())
            .adjusted(HorizontalMargin, VerticalMargin, -HorizontalMargin, -VerticalMargin);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(contents, Qt::AlignLeft | Qt::AlignVCenter, closedText());
}

void ElidingLineEdit::keyPressEvent(QKeyEvent* event) {
    m_editing = true;
    // QLineEdit emits textChanged while it handles the key; without this flag each typed character
    // would close the box again.
    m_inUserInput = true;
    QLineEdit::keyPressEvent(event);
    m_inUserInput = false;
    update();
}

void ElidingLineEdit::mousePressEvent(QMouseEvent* event) {
    m_editing = true;
    QLineEdit::mousePressEvent(event);
    update();
}

void ElidingLineEdit::focusOutEvent(QFocusEvent* event) {
    m_editing = false;
    QLineEdit::focusOutEvent(event);
    update();
}
