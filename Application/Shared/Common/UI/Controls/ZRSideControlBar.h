#pragma once
// The vertical navigation strip at the left edge of the main window: four
// page buttons (dialing, contacts, call log, settings) and the missed-call
// badge over the call-log button. A click is reported by the clicked
// button's tag (10000 to 10003); the bar does not switch pages itself.
#include "ZRButton.h"
#include "ui/delegate.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QRect>
#include <QVector>
#include <QWidget>

#include <memory>

class ZRBadgeIconView;
class ZRSideControlBar;

class SideBarDelegate : public ui::Delegate
{
public:
    virtual ~SideBarDelegate() = default;
    virtual void sideBarItemIndexSelected(ZRSideControlBar* bar, int tag) = 0;
};

// One page button: the shared image button with a normal and a selected
// picture, and an alternate picture while it is held down. The bar sets its
// selected flag; the button never flips it by itself.
class ZRSideBarButton : public ZRButton
{
    Q_OBJECT
public:
    explicit ZRSideBarButton(QWidget* parent = nullptr);
    void setAlternateImage(const QPixmap& image);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // The picture the button shows now.
    QPixmap currentImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_alternate;
    int m_tag = 0;
};

// Frames of the four buttons and the badge in a bar of that size.
struct SideBarGeometry
{
    QRect buttons[4];
    QRect badge;
};
SideBarGeometry sideBarGeometry(const QSize& barSize, const QSize& buttonSize);

class ZRSideControlBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFirstTag = 10000;
    explicit ZRSideControlBar(QWidget* parent = nullptr);

    // The buttons' action: selects and reports.
    void barBtnItemAction(ZRSideBarButton* button);
    // Remembers the button and its tag and flips its selected flag.
    void setSelectedBtnItem(ZRSideBarButton* button);
    // Clears the remembered button's selected flag when it is set, and forgets it.
    void deSelecteBarBtnItem();
    // Creates the badge on first use and shows the count (0 hides it).
    void setBadgeValue(quint64 count);
    // Makes the bar its own delegate: clicks arrive as itemIndexSelected.
    ZRSideControlBar* signal();

    ZRBadgeIconView* badgeView() const { return m_badgeView; }
    // Replaces the badge (the bar takes it as a child); setBadgeValue then uses it.
    void setBadgeView(ZRBadgeIconView* badge);
    SideBarDelegate* delegate() const { return m_delegate.get(); }
    void setDelegate(SideBarDelegate* delegate) { m_delegate = delegate; }
    const QVector<ZRSideBarButton*>& barButtonItems() const { return m_barButtonItems; }
    ZRSideBarButton* selectedBtnItem() const { return m_selectedBtnItem; }
    int selectBtnIndex() const { return m_selectBtnIndex; }
    void setSelectBtnIndex(int index) { m_selectBtnIndex = index; }

signals:
    void itemIndexSelected(ZRSideControlBar* bar, int tag);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class SignalDelegate;
    void layoutItems();

    int m_selectBtnIndex = 0;
    ZRBadgeIconView* m_badgeView = nullptr;
    ui::DelegatePtr<SideBarDelegate> m_delegate;
    QVector<ZRSideBarButton*> m_barButtonItems;
    ZRSideBarButton* m_selectedBtnItem = nullptr;
    std::unique_ptr<SideBarDelegate> m_signalDelegate;
};
