#pragma once

#include <QString>

class QWidget;

/// The two kinds of modal message box, both titled "Error" with one OK button.
/// Each call returns when the operator has dismissed the box; window messages
/// keep being processed meanwhile. Tests pass their own kind to capture texts.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    /// The error dialog, with the error icon: port handling of the main window.
    virtual void errorDialog(QWidget* parent, const QString& text) = 0;
    /// The plain message box, no icon: entry and conversion errors.
    virtual void plainMessageBox(QWidget* parent, const QString& text, const QString& title) = 0;
};

class QtMessageBoxes final : public MessageBoxes {
public:
    void errorDialog(QWidget* parent, const QString& text) override;
    void plainMessageBox(QWidget* parent, const QString& text, const QString& title) override;
};
