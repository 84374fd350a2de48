#pragma once
// The contacts page's top bar: a search field with a magnifier and a drawn
// rounded outline, the "Cloud" / "Local" switch (present only when a cloud
// account is logged in as the bar is built), and a strip with the result
// count on the left and the add-contact button on its right end. The bar
// only reports: the page searches, counts, and keeps the add button in step
// with the switch.
#include <QLabel>
#include <QPointer>
#include <QString>

#include "ZRBGView.h"
#include "ZRButton.h"
#include "ZRTextField.h"
#include "ui/delegate.h"

class ZRContactTopView;
class ZRContactTopSearchBar;
class ZRContactCloudSegment;

class ContactTopViewDelegate : public ui::Delegate
{
public:
    virtual ~ContactTopViewDelegate() = default;
    virtual void contactTopViewDidClickAddContactBtn(ZRContactTopView* view, ZRButton* button) = 0;
    virtual void contactTopViewDidChangeText(ZRContactTopView* view, const QString& text) = 0;
    virtual void contactTopViewDidClickedSegmentIndex(ZRContactTopView* view, int index) = 0;
};

class ContactTopSearchBarDelegate : public ui::Delegate
{
public:
    virtual ~ContactTopSearchBarDelegate() = default;
    virtual void contactTopSearchBarDidChangeText(ZRContactTopSearchBar* bar, const QString& text) = 0;
};

class ContactCloudSegmentDelegate : public ui::Delegate
{
public:
    virtual ~ContactCloudSegmentDelegate() = default;
    virtual void contactCloudSegmentDidClickedSegmentIndex(ZRContactCloudSegment* segment, int index) = 0;
};

// The search field: reports its whole text after every user edit (never text
// set by program); the outline darkens while the field is being edited.
class ZRContactTopSearchBar : public QWidget, private ZRTextFieldDelegate
{
public:
    explicit ZRContactTopSearchBar(QWidget* parent = nullptr);

    ui::DelegatePtr<ContactTopSearchBarDelegate> delegate;
    ZRButton* searchBtn() const { return m_searchBtn; }
    ZRTextField* searchTextField() const { return m_searchTextField; }
    bool isEditing() const { return m_isEditing; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void createSubView();
    std::optional<bool> textFieldShouldBeginEditing(QLineEdit*) override;
    std::optional<bool> textFieldShouldEndEditing(QLineEdit*) override;

    bool m_isEditing = false;
    ZRButton* m_searchBtn = nullptr;
    ZRTextField* m_searchTextField = nullptr;
};

// The switch: index 0 the Cloud side (on the left, chosen at start), 1 Local.
class ZRContactCloudSegment : public ZRBGView
{
public:
    explicit ZRContactCloudSegment(QWidget* parent = nullptr);

    ui::DelegatePtr<ContactCloudSegmentDelegate> delegate;
    int selectSegIndex = 0; // set by clicks; setting it does not change the look
    ZRButton* cloudBtn() const { return m_cloudBtn; }
    ZRButton* localBtn() const { return m_localBtn; }
    ZRBGView* cloudSeparateLine() const { return m_cloudSeparateLine; }
    ZRBGView* localSeparateLine() const { return m_localSeparateLine; }
    void cloudBtnClicked() { segmentClicked(m_cloudBtn); }
    void localBtnClicked() { segmentClicked(m_localBtn); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void segmentClicked(ZRButton* clicked);

    ZRButton* m_cloudBtn = nullptr;
    ZRButton* m_localBtn = nullptr;
    ZRBGView* m_cloudSeparateLine = nullptr;
    ZRBGView* m_localSeparateLine = nullptr;
};

class ZRContactTopView : public ZRBGView, private ContactTopSearchBarDelegate, private ContactCloudSegmentDelegate
{
public:
    explicit ZRContactTopView(QWidget* parent = nullptr);

    ui::DelegatePtr<ContactTopViewDelegate> delegate;
    ZRContactTopSearchBar* searchBar() const { return m_searchBar; }
    ZRContactCloudSegment* cloudSegment() const { return m_cloudSegment; }
    QLabel* resultLabel() const { return m_resultLabel; }
    ZRButton* addContactBtn() const { return m_addContactBtn; }
    // 120 points with the switch, 85 without.
    int contentHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void createSubview();
    void layoutBar();
    void _addContactBtnClicked();
    void contactTopSearchBarDidChangeText(ZRContactTopSearchBar* bar, const QString& text) override;
    void contactCloudSegmentDidClickedSegmentIndex(ZRContactCloudSegment* segment, int index) override;

    ZRContactTopSearchBar* m_searchBar = nullptr;
    ZRContactCloudSegment* m_cloudSegment = nullptr;
    ZRBGView* m_strip = nullptr;
    QLabel* m_resultLabel = nullptr;
    ZRButton* m_addContactBtn = nullptr;
};
