#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

/// Places children the way the window was designed: each docked child takes
/// its designed thickness from an edge of the space that is left, in the
/// order added; a stretched child keeps its designed distance to all four
/// sides. Children not added keep their designed position.
class EdgeLayout final : public QLayout {
public:
    enum class Dock { Top, Bottom, Left, Right, Fill, Stretch };

    /// `border` is the parent's frame: docked children start this far inside it.
    EdgeLayout(QWidget* parent, int border);
    ~EdgeLayout() override;

    /// `designed` is the child's geometry at the parent's designed size `designedParent`.
    void addDocked(QWidget* child, Dock dock, QRect designed, QSize designedParent = {});

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        Dock dock;
        QRect designed;
        QSize designedParent;
    };
    QList<Entry> m_entries;
    int m_border;
};
