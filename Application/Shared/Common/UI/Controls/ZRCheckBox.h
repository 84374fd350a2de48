#pragma once
// The settings pages' check box (style 0) and radio button (any other style):
// an icon of its style and state at the left and a title beside it. It keeps
// a checked flag but never flips it itself; the owner's action handler does.
// The flag is also the button's checked state, which AT-SPI reports.
// enumerateCheckBoxes lets an owner walk the other check boxes beside it.
#include <QAbstractButton>
#include <QLabel>

#include <functional>

class ZRCheckBox : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ZRCheckBox(qint64 style = 0, QWidget* parent = nullptr);

    qint64 style() const { return m_style; }
    bool checked() const { return m_checked; }
    // Stores the flag and shows the matching icon of the style.
    void setChecked(bool on);
    void setTitle(const QString& title);
    void setTitleColor(const QColor& colour);
    QLabel* iconView() const { return m_iconView; }
    QLabel* titleLabel() const { return m_titleLabel; }
    // The asset name of the icon shown now.
    QString iconName() const;

    // Calls fn for every other check box under the same parent, in order,
    // until it sets stop.
    void enumerateCheckBoxesUsingBlock(const std::function<void(ZRCheckBox* box, bool& stop)>& fn) const;

    QSize sizeHint() const override;

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    qint64 m_style;
    bool m_checked = false;
    QLabel* m_iconView;
    QLabel* m_titleLabel;
};
