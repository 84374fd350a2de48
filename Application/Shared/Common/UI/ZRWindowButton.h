#pragma once
// An image button that a ZRCustomWindow can take instead of one of its own
// window buttons (close, minimise, zoom, full screen). It shows its active
// image in the active window, its not-key image in another, its inactive
// image when disabled, and its pressed image while held. Buttons sharing a
// group identifier light up together: while the pointer is within 4 points
// of any button of a group, every enabled button of it shows its rollover
// image. Main thread only.
#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QString>

extern const char* const kWindowButtonGroupDefault;
extern const char* const kWindowButtonGroupDidUpdateRolloverStateNotification;

class ZRWindowButtonGroup : public QObject
{
    Q_OBJECT
public:
    // The group of that identifier (the default group for an empty one),
    // created on first use; groups live for the process.
    static ZRWindowButtonGroup* groupWithIdentifier(const QString& identifier);

    QString identifier() const { return m_identifier; }
    qint64 numberOfCaptures() const { return m_numberOfCaptures; }
    // Ignores its present value and negative values; otherwise stores and
    // announces the change.
    void setNumberOfCaptures(qint64 count);
    void didCaptureMousePointer() { setNumberOfCaptures(m_numberOfCaptures + 1); }
    void didReleaseMousePointer() { setNumberOfCaptures(m_numberOfCaptures - 1); }
    bool shouldDisplayRollOver() const { return m_numberOfCaptures > 0; }
    void resetMouseCaptures() { setNumberOfCaptures(0); }

signals:
    void rolloverStateChanged(ZRWindowButtonGroup* group);

private:
    explicit ZRWindowButtonGroup(QString identifier) : m_identifier(std::move(identifier)) {}
    QString m_identifier;
    qint64 m_numberOfCaptures = 0;
};

class ZRWindowButton : public QAbstractButton
{
    Q_OBJECT
public:
    static ZRWindowButton* windowButtonWithSize(const QSize& size, const QString& groupIdentifier,
                                                QWidget* parent = nullptr);
    ZRWindowButton(const QSize& size, const QString& groupIdentifier, QWidget* parent = nullptr);
    ~ZRWindowButton() override;

    ZRWindowButtonGroup* group() const;
    QString groupIdentifier() const { return m_groupIdentifier; }
    void setGroupIdentifier(const QString& identifier);

    QPixmap activeImage() const { return m_activeImage; }
    void setActiveImage(const QPixmap& image) { m_activeImage = image; }
    QPixmap activeNotKeyWindowImage() const { return m_activeNotKeyWindowImage; }
    void setActiveNotKeyWindowImage(const QPixmap& image) { m_activeNotKeyWindowImage = image; }
    QPixmap inactiveImage() const { return m_inactiveImage; }
    void setInactiveImage(const QPixmap& image) { m_inactiveImage = image; }
    QPixmap rolloverImage() const { return m_rolloverImage; }
    void setRolloverImage(const QPixmap& image) { m_rolloverImage = image; }
    QPixmap pressedImage() const { return m_pressedImage; }
    void setPressedImage(const QPixmap& image) { m_pressedImage = image; }

    // The image shown now (the pressed image is drawn over it while held).
    QPixmap image() const { return m_image; }

    void setEnabled(bool enabled);
    void updateImage();
    void updateActiveImage();
    void updateRollOverImage();

    // The area that counts as "over the button", in the parent's coordinates.
    static QRect trackingRect(const QRect& buttonGeometry) { return buttonGeometry.adjusted(-4, -4, 4, 4); }

    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setPointerInside(bool inside);
    void followWindow();
    void observeGroup();
    void windowStateChanged(Qt::WindowStates previous);

    QSize m_size;
    QString m_groupIdentifier;
    QPixmap m_activeImage, m_activeNotKeyWindowImage, m_inactiveImage, m_rolloverImage, m_pressedImage;
    QPixmap m_image;
    bool m_inside = false;
    QPointer<QWidget> m_trackedParent;
    QPointer<QWidget> m_window;
    QMetaObject::Connection m_groupConnection;
    Qt::WindowStates m_windowState;
};
