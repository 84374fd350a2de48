#pragma once
// The title bar's right end: the logo and, left of it, the site name (the
// "site_name" setting of default.ini, section "setting"). The site name lives
// in one process-wide label that every logo view shows, so it survives the
// view being dropped and made again around full screen, and the settings
// pages refresh it with checkSiteName() without knowing any view.
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ZRTitleBarLogoView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRTitleBarLogoView(QWidget* parent = nullptr);
    ~ZRTitleBarLogoView() override; // hands the shared label back, unparented

    // The shared site-name label (made on first use, never freed).
    static QLabel* getTitle();
    // Reads the site name into the shared label. While it cannot be read yet
    // it is tried again a second later, one pending retry at a time and at
    // most kSiteNameTries times in a row.
    static void checkSiteName();
    static constexpr int kSiteNameTries = 30;

    // Where the site name is read: nothing while the configuration cannot be
    // read (the core has not started), an empty name when none is set. The
    // default (also set again by a null source) asks the core bridge.
    using SiteNameSource = std::function<std::optional<QString>()>;
    static void setSiteNameSource(SiteNameSource source);

    // Lays the title out again from the left edge given (the right end of the
    // title bar's status line, in this view's coordinates) + 20 points.
    void updateView(int attributeRightEdge);

    QLabel* title() const { return m_title; }
    QLabel* logo() const { return m_logo; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutTitle();
    QPointer<QLabel> m_title;
    QLabel* m_logo;
    std::optional<int> m_attributeRightEdge;
};
