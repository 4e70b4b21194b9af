#pragma once

#include "app/message_boxes.h"

#include <QString>

#include <functional>
#include <ostream>
#include <vector>

/// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace kt::test {

/// Captures message boxes instead of showing them. `whileShown` runs as if the
/// operator took that long to dismiss the box (e.g. it advances virtual time).
class RecordingMessageBoxes final : public MessageBoxes {
public:
    struct Shown {
        bool errorDialog;
        QString text;
        QString title;
    };
    std::vector<Shown> shown;
    std::function<void()> whileShown;

    void errorDialog(QWidget*, const QString& text) override {
        shown.push_back({true, text, QStringLiteral("Error")});
        if (whileShown)
            whileShown();
    }
    void plainMessageBox(QWidget*, const QString& text, const QString& title) override {
        shown.push_back({false, text, title});
        if (whileShown)
            whileShown();
    }
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const auto& s : shown)
            out.push_back(s.text);
        return out;
    }
};

} // namespace kt::test
