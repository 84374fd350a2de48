#pragma once
// Buttons drawn by their own subviews: the text button whose background and
// title colours follow the pointer (normal, hover "Stay", pressed
// "HighLight"), and the two-state image button that flips its state on each
// click. Both handle the mouse themselves and send their action only for a
// release while the pointer is inside.
#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QPointF>

class ZRTitleButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ZRTitleButton(QWidget* parent = nullptr);

    QWidget* backgroundView();
    QLabel* titleLabel();
    void setTitle(const QString& title);
    QString title() const { return m_titleC; }
    void setTitleNormalColor(const QColor& colour);
    void setTitleColor(const QColor& colour) { setTitleNormalColor(colour); }
    void setBackgroundNormalColor(const QColor& colour);
    void setBackgroundHighLightColor(const QColor& colour) { m_backgroundHighLightColor = colour; }
    void setBackgroundStayColor(const QColor& colour) { m_backgroundStayColor = colour; }
    void setTitleHighLightColor(const QColor& colour) { m_titleHighLightColor = colour; }
    void setTitleStayColor(const QColor& colour) { m_titleStayColor = colour; }
    // Forwarded to the title label once it exists; no effect before.
    void setTitleFont(const QFont& font);
    void setTitleAlignment(Qt::Alignment alignment);
    // Places the label by its centre, moved by (dx, dy) (y grows downwards).
    void titleOffset(QPointF offset);
    bool isEnter() const { return m_isEnter; }
    QColor currentBackgroundColor() const { return m_background; }
    QColor currentTitleColor() const;

signals:
    void action(ZRTitleButton* sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void applyBackground(const QColor& colour);
    void applyTitle(const QColor& colour);
    void layoutLabel();

    bool m_isEnter = false;
    QLabel* m_titleLabel = nullptr;
    QWidget* m_backgroundView = nullptr;
    QString m_titleC;
    QColor m_backgroundNormalColor, m_backgroundHighLightColor, m_backgroundStayColor;
    QColor m_titleNormalColor, m_titleHighLightColor, m_titleStayColor;
    QColor m_background{Qt::transparent};
    bool m_offsetMode = false;
    QPointF m_offset;
};

class ZRSwitchButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ZRSwitchButton(QWidget* parent = nullptr);

    int stateType() const { return m_stateType; }
    // Stores the state and shows its resting picture at once.
    void setStateType(int state);
    void setNormalImage(const QPixmap& image);
    void setSelectImage(const QPixmap& image) { m_selectImage = image; }
    void setStayImage(const QPixmap& image) { m_stayImage = image; }
    void setFocusNormalImage(const QPixmap& image) { m_focusNormalImage = image; }
    void setFocusSelectImage(const QPixmap& image) { m_focusSelectImage = image; }
    void setFocusStayImage(const QPixmap& image) { m_focusStayImage = image; }
    void setBackgroundColor(const QColor& colour) { m_backgroundColor = colour; }
    // Both non-zero: pictures are shown at that size; otherwise their own.
    void setImageSize(const QSizeF& size);
    // Moves the picture from the centre: x to the right, y upwards.
    void setImageOffsetPoint(QPointF offset);
    // The picture shown now (cache key of the shown pixmap).
    qint64 shownImageKey() const { return m_shown.cacheKey(); }
    QSize shownImageSize() const;
    bool isEnter() const { return m_isEnter; }

signals:
    void action(ZRSwitchButton* sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    enum class Look
    {
        Resting,
        Hover,
        Pressed
    };
    void showLook(Look look);
    void layoutImage();

    QLabel* m_showImageView;
    QPixmap m_shown;
    QSizeF m_showImageSize{0, 0};
    int m_stateType = 0;
    bool m_isEnter = false;
    QPixmap m_normalImage, m_selectImage, m_stayImage;
    QPixmap m_focusNormalImage, m_focusSelectImage, m_focusStayImage;
    QColor m_backgroundColor{Qt::transparent};
    QPointF m_offset;
};
