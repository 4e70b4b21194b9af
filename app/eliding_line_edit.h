#pragma once

#include <QLineEdit>
#include <QString>

/// An editable combo box's edit that, while the operator is not typing in it,
/// shows a text too long for it with its middle elided, so that two long
/// paths that differ near their ends still look different. text() stays the
/// whole text. Typing or clicking into it shows the whole text to edit; a
/// text set from outside (an item chosen) or leaving the box elides again.
class ElidingLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit ElidingLineEdit(QWidget* parent = nullptr);

    /// What the box shows while not being edited: the text, elided in the
    /// middle when it does not fit.
    QString closedText() const;
    /// True when the text does not fit and is shown elided while not edited.
    bool elides() const;
    /// True when it shows closedText() now: it elides and is not being edited.
    bool showsElided() const { return !m_editing && elides(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int textWidth() const;

    bool m_editing = false;
    bool m_inUserInput = false;
};
