#pragma once
// A check box or radio mark with a title to its right. A click inside toggles
// its state (0 unchecked, anything else checked) and then emits its action; a
// sequence button (one of a group whose owner sets the states) only emits.
// While pressed it shows the pressed image of its state (a sequence button
// keeps its image).
#include <QLabel>
#include <QPixmap>
#include <QWidget>

class ZRCheckButtonView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRCheckButtonView(QWidget* parent = nullptr);

    void setTitle(const QString& title); // plain text; redraws at once
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* imageView() const { return m_imageView; }

    int state() const { return m_state; }
    void setState(int state); // redraws at once
    bool isSequenceButton() const { return m_isSequenceButton; }
    void setIsSequenceButton(bool on) { m_isSequenceButton = on; } // no redraw
    bool isHighlighted() const { return m_isHighlighted; }

    QPixmap normalImage, selectImage, normalImageHithLight, selectImageHightLight; // shown at the next drawing

    // The title's left edge x points right of the image, its bottom y points
    // below the control's bottom (a negative y lifts it).
    void updateTitleLabelOffset(const QPointF& offset);

    // The image shown for the present state and press.
    QPixmap currentImage() const;

signals:
    // The action, with the control itself.
    void action(ZRCheckButtonView* sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layoutSubviews();
    void redrawNow();

    bool m_isHighlighted = false;
    bool m_isSequenceButton = false;
    int m_state = 0;
    QLabel* m_imageView;
    QLabel* m_titleLabel;
    QPointF m_titleOffset;
    QPixmap m_shown;
};
