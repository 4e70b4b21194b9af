#include "app/edge_layout.h"

#include <QWidget>
#include <QWidgetItem>

EdgeLayout::EdgeLayout(QWidget* parent, int border) : QLayout(parent), m_border(border) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

EdgeLayout::~EdgeLayout() {
    for (auto& e : m_entries)
        delete e.item;
}

void EdgeLayout::addDocked(QWidget* child, Dock dock, QRect designed, QSize designedParent) {
    addChildWidget(child);
    m_entries.append({new QWidgetItem(child), dock, designed, designedParent});
    invalidate();
}

void EdgeLayout::addItem(QLayoutItem* item) {
    m_entries.append({item, Dock::Fill, {}, {}});
}

int EdgeLayout::count() const {
    return static_cast<int>(m_entries.size());
}

QLayoutItem* EdgeLayout::itemAt(int index) const {
    return index >= 0 && index < m_entries.size() ? m_entries[index].item : nullptr;
}

QLayoutItem* EdgeLayout::takeAt(int index) {
    if (index < 0 || index >= m_entries.size())
        return nullptr;
    return m_entries.takeAt(index).item;
}

QSize EdgeLayout::sizeHint() const {
    return minimumSize();
}

QSize EdgeLayout::minimumSize() const {
    // The docked children's designed thickness, so that none is squeezed away.
    int width = 2 * m_border;
    int height = 2 * m_border;
    for (const auto& e : m_entries) {
        if (e.dock == Dock::Left || e.dock == Dock::Right)
            width += e.designed.width();
        if (e.dock == Dock::Top || e.dock == Dock::Bottom)
            height += e.designed.height();
    }
    return {width, height};
}

void EdgeLayout::setGeometry(const QRect& given) {
    QLayout::setGeometry(given);
    // Designed positions count from the parent's outer corner, including any
    // frame or group title, not from the contents rectangle Qt hands over.
    const QRect rect = parentWidget()->rect();
    QRect left = rect.adjusted(m_border, m_border, -m_border, -m_border);
    for (const auto& e : m_entries) {
        QRect r;
        switch (e.dock) {
        case Dock::Top:
            r = QRect(left.left(), left.top(), left.width(), e.designed.height());
            left.setTop(r.bottom() + 1);
            break;
        case Dock::Bottom:
            r = QRect(left.left(), left.bottom() + 1 - e.designed.height(), left.width(),
                      e.designed.height());
            left.setBottom(r.top() - 1);
            break;
        case Dock::Left:
            r = QRect(left.left(), left.top(), e.designed.width(), left.height());
            left.setLeft(r.right() + 1);
            break;
        case Dock::Right:
            r = QRect(left.right() + 1 - e.designed.width(), left.top(), e.designed.width(),
                      left.height());
            left.setRight(r.left() - 1);
            break;
        case Dock::Fill:
            r = left;
            break;
        case Dock::Stretch: {
            const int rightGap = e.designedParent.width() - e.designed.right() - 1;
            const int bottomGap = e.designedParent.height() - e.designed.bottom() - 1;
            r = QRect(QPoint(rect.left() + e.designed.left(), rect.top() + e.designed.top()),
                      QPoint(rect.right() - rightGap, rect.bottom() - bottomGap));
            break;
        }
        }
        // The designed size wins over a control's own size policy.
        if (auto* w = e.item->widget())
            w->setGeometry(r);
        else
            e.item->setGeometry(r);
    }
}
