#pragma once
// An image button with a normal, a selected and a hover ("stay") image. With
// mouse tracking on, the pointer over it shows the stay image, or, without
// one, an oval highlight behind the image.
#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

#include <optional>

class ZRButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ZRButton(QWidget* parent = nullptr);

    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    bool mouseTracking() const { return m_mouseTracking; }
    void setMouseTracking(bool on) { m_mouseTracking = on; } // store only

    QPixmap normalImage() const { return m_normalImage; }
    void setNormalImage(const QPixmap& image);
    QPixmap selectedImage() const { return m_selectedImage; }
    void setSelectedImage(const QPixmap& image);
    QPixmap stayImage() const { return m_stayImage; }
    void setStayImage(const QPixmap& image) { m_stayImage = image; }

    std::optional<QColor> attributedTitleColor() const { return m_titleColor; }
    void setAttributedTitleColor(const QColor& color);

    QPixmap image() const { return m_image; }
    bool mouseInside() const { return m_mouseInside; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_mouseInside = false;
    bool m_selected = false;
    bool m_mouseTracking = false;
    QPixmap m_normalImage, m_selectedImage, m_stayImage, m_image;
    std::optional<QColor> m_titleColor;
};
