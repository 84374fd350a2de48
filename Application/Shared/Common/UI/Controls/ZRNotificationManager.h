#pragma once
// Short messages shown as banners that slide into the active window, stay two
// seconds and slide out again, one at a time, in the order they were queued.
// A message already queued or showing is not queued again. A click on a
// banner posts "DidClickTopNotificationBar" with the MD5 of its text.
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class ZRNotificationManager;

// One banner: its text in a white bold label on half-transparent black.
class ZRNotificationInnerView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRNotificationInnerView(ZRNotificationManager& manager, const QString& key, QWidget* parent);
    QString key() const { return m_key; }
    // The label's text (compared when queuing).
    QString labelText() const;
    // Room kept free on either side of a text that fills the banner.
    static constexpr int kTextMargin = 20;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ZRNotificationManager& m_manager;
    QString m_key;
    class QLabel* m_label;
};

// Start, shown and gone frames of a banner in widget coordinates of a content
// area of that size, for a direction (every caller uses 0: from the top).
struct BannerFrames
{
    QRect start, shown, gone;
};
BannerFrames bannerFrames(int direction, const QSize& content, const QSize& banner);

class ZRNotificationManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBannerHeight = 65;
    static constexpr int kSlideMs = 400;
    static constexpr int kShowMs = 2000;
    // A longer text stays longer, up to kShowMsLongest.
    static constexpr int kShowMsPerCharacter = 50;
    static constexpr int kShowMsLongest = 10000;
    static int showMsFor(const QString& text);

    ZRNotificationManager() = default;
    ~ZRNotificationManager() override;
    static ZRNotificationManager& sharedManager();
    static void notificationWithMessage(const QString& message);
    static void notificationWithMessage(const QString& message, int direction);

    // From any thread: queued to the main thread when called elsewhere.
    void addNotificationViewWithMessage(const QString& message);
    // Main thread only.
    void addNotificationViewWithMessage(const QString& message, int direction);

    bool showingNotification() const { return m_showingNotification; }
    int queuedCount() const { return int(m_notificationQueue.size()); }
    ZRNotificationInnerView* currentView() const;
    int currentDirection() const;

    void handleNotificationViewAction(ZRNotificationInnerView* banner);

private:
    struct Entry
    {
        QPointer<ZRNotificationInnerView> view;
        int direction;
        BannerFrames frames;
    };
    void showCurrentNotification();
    void showNotificationView(ZRNotificationInnerView* view, int direction);
    void hideCurrentNotificationWithDirection(int direction, int delayMs);

    QList<Entry> m_notificationQueue;
    bool m_showingNotification = false;
    int m_idTimer = 0;
};
