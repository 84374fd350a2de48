#include "ZRContactTopView.h"

#include "ColorCatalog.h"

#include "AppTheme.h"

#include <QPainter>
#include <QResizeEvent>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "AssetCatalog.h"
#include "FontCatalog.h"
#include "ZRContactDataSource.h"

namespace
{
const QColor kChosen(0x03, 0x9e, 0x79);
const QColor kOther(0x77, 0x77, 0x77);
const QColor kLine(0x42, 0xb4, 0x9a);

ZRButton* imageButton(const QString& image, QWidget* parent)
{
    auto* button = new ZRButton(parent);
    button->setNormalImage(AssetCatalog::imageNamed(image));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

ZRButton* titleButton(const QString& title, int tag, const QColor& colour, QWidget* parent)
{
    auto* button = new ZRButton(parent);
    uiText::setText(button, title);
    button->setFont(FontCatalog::thinFontWithSize(16));
    button->setAttributedTitleColor(colour);
    button->setProperty("tag", tag);
    uiText::setAccessibleName(button, title);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}
} // namespace

// ---- search bar -------------------------------------------------------------

ZRContactTopSearchBar::ZRContactTopSearchBar(QWidget* parent) : QWidget(parent)
{
    createSubView();
}

void ZRContactTopSearchBar::createSubView()
{
    // The magnifier does nothing when clicked.
    m_searchBtn = imageButton(QStringLiteral("btn_search_contact_nor"), this);
    m_searchBtn->setMouseTracking(false);
    uiText::setAccessibleName(m_searchBtn, QStringLiteral("Search"));
    m_searchTextField = new ZRTextField(this);
    m_searchTextField->setFrame(false);
    m_searchTextField->setDrawBorder(false);
    uiText::setPlaceholderText(m_searchTextField, QStringLiteral("Search"));
    uiText::setAccessibleName(m_searchTextField, QStringLiteral("Search"));
    m_searchTextField->setFont(FontCatalog::thinFontWithSize(16));
    QPalette palette = m_searchTextField->palette();
    palette.setColor(QPalette::Text, ColorCatalog::placeholderColorZR());
    palette.setColor(QPalette::Base, Qt::transparent);
    m_searchTextField->setPalette(palette);
    m_searchTextField->setDelegate(this);
    // User edits only: text set by program is not reported.
    QObject::connect(m_searchTextField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (delegate)
            delegate->contactTopSearchBarDidChangeText(this, text);
    });
    setMinimumHeight(30);
}

void ZRContactTopSearchBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = ZRBGView::bezierPathForRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.fillPath(outline, Qt::white);
    painter.setPen(
        QPen(m_isEditing ? ColorCatalog::defaultBorderColor() : ColorCatalog::faintLineColor(), 1));
    painter.drawPath(outline);
    // Children: the magnifier 8 in and centred; the field 6 right of it.
    const QSize icon = m_searchBtn->sizeHint();
    const QRect button(8, (height() - icon.height()) / 2, icon.width(), icon.height());
    if (m_searchBtn->geometry() != button)
        m_searchBtn->setGeometry(button);
    const QRect field(button.right() + 1 + 6, button.top() + 1, width() - 1 - (button.right() + 1 + 6),
                      std::max(button.height() - 1, m_searchTextField->sizeHint().height()));
    const QRect centred(field.left(), (height() - field.height()) / 2, field.width(), field.height());
    if (m_searchTextField->geometry() != centred)
        m_searchTextField->setGeometry(centred);
}

std::optional<bool> ZRContactTopSearchBar::textFieldShouldBeginEditing(QLineEdit*)
{
    m_isEditing = true;
    update();
    return true;
}

std::optional<bool> ZRContactTopSearchBar::textFieldShouldEndEditing(QLineEdit*)
{
    m_isEditing = false;
    update();
    return true;
}

// ---- switch -----------------------------------------------------------------

ZRContactCloudSegment::ZRContactCloudSegment(QWidget* parent) : ZRBGView(parent)
{
    setBackgroundColor(Qt::white);
    m_localBtn = titleButton(QStringLiteral(UI_TEXT_KEY("Local")), 1, kOther, this);
    m_localSeparateLine = new ZRBGView(m_localBtn);
    m_localSeparateLine->setBackgroundColor(QColor(Qt::transparent));
    m_cloudBtn = titleButton(QStringLiteral(UI_TEXT_KEY("Cloud")), 0, kChosen, this);
    m_cloudSeparateLine = new ZRBGView(m_cloudBtn);
    m_cloudSeparateLine->setBackgroundColor(kLine);
    QObject::connect(m_cloudBtn, &QAbstractButton::clicked, this, [this] { cloudBtnClicked(); });
    QObject::connect(m_localBtn, &QAbstractButton::clicked, this, [this] { localBtnClicked(); });
}

void ZRContactCloudSegment::resizeEvent(QResizeEvent*)
{
    const int half = width() / 2;
    m_cloudBtn->setGeometry(0, 0, half, height());
    m_localBtn->setGeometry(width() - half, 0, half, height());
    for (ZRButton* b : {m_cloudBtn, m_localBtn})
    {
        ZRBGView* line = b == m_cloudBtn ? m_cloudSeparateLine : m_localSeparateLine;
        line->setGeometry(0, b->height() - 3, b->width(), 3);
    }
}

void ZRContactCloudSegment::segmentClicked(ZRButton* clicked)
{
    ZRButton* other = clicked == m_cloudBtn ? m_localBtn : m_cloudBtn;
    selectSegIndex = clicked->property("tag").toInt();
    clicked->setAttributedTitleColor(kChosen);
    other->setAttributedTitleColor(kOther);
    (clicked == m_cloudBtn ? m_cloudSeparateLine : m_localSeparateLine)->setBackgroundColor(kLine);
    (clicked == m_cloudBtn ? m_localSeparateLine : m_cloudSeparateLine)->setBackgroundColor(QColor(Qt::transparent));
    if (delegate)
        delegate->contactCloudSegmentDidClickedSegmentIndex(this, selectSegIndex);
}

// ---- the bar ----------------------------------------------------------------

ZRContactTopView::ZRContactTopView(QWidget* parent) : ZRBGView(parent)
{
    setBackgroundColor(Qt::white);
    createSubview();
}

void ZRContactTopView::createSubview()
{
    m_searchBar = new ZRContactTopSearchBar(this);
    m_searchBar->delegate = this;
    const bool cloud = ZRContactDataSource::checkCloudAccountIfLogin();
    m_cloudSegment = new ZRContactCloudSegment(this);
    m_cloudSegment->delegate = this;
    m_cloudSegment->setVisible(cloud);
    m_strip = new ZRBGView(this);
    m_strip->setBackgroundColor(Qt::white);
    m_resultLabel = new QLabel(m_strip);
    m_resultLabel->setTextFormat(Qt::PlainText);
    m_resultLabel->setFont(FontCatalog::thinFontWithSize(14));
    AppTheme::setStyles(m_resultLabel, {QStringLiteral("secondaryText")});
    m_resultLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_addContactBtn = imageButton(QStringLiteral("btn_addcon_contact_nor"), this);
    m_addContactBtn->setStayImage(AssetCatalog::imageNamed(QStringLiteral("btn_addcon_contact_stay")));
    m_addContactBtn->setSelectedImage(AssetCatalog::imageNamed(QStringLiteral("btn_addcon_contact_sel")));
    m_addContactBtn->setMouseTracking(true);
    m_addContactBtn->setFocusPolicy(Qt::TabFocus);
    uiText::setAccessibleName(m_addContactBtn, QStringLiteral("New Contact"));
    m_addContactBtn->setVisible(!cloud);
    QObject::connect(m_addContactBtn, &QAbstractButton::clicked, this, [this] { _addContactBtnClicked(); });

    // Search bar 16 in and 16 down, 30 high; the switch right under it (35, or
    // 0 when absent); the strip 10 under that, 29 high; the label at the
    // strip's left, the button at its right end, both centred on it.
    setFixedHeight(contentHeight());
    layoutBar();
}

void ZRContactTopView::layoutBar()
{
    const int inner = std::max(0, width() - 32);
    const int segment = m_cloudSegment->isHidden() ? 0 : 35;
    m_searchBar->setGeometry(16, 16, inner, 30);
    m_cloudSegment->setGeometry(16, 46, inner, segment);
    m_strip->setGeometry(16, 46 + segment + 10, inner, 29);
    const QSize button = m_addContactBtn->sizeHint();
    m_resultLabel->setGeometry(0, 0, std::max(0, inner - button.width() - 4), 29);
    m_addContactBtn->setGeometry(16 + inner - button.width(), m_strip->y() + (29 - button.height()) / 2, button.width(),
                                 button.height());
}

void ZRContactTopView::resizeEvent(QResizeEvent*)
{
    layoutBar();
}

int ZRContactTopView::contentHeight() const
{
    return 16 + 30 + (m_cloudSegment->isHidden() ? 0 : 35) + 10 + 29;
}

void ZRContactTopView::_addContactBtnClicked()
{
    m_addContactBtn->setNormalImage(AssetCatalog::imageNamed(QStringLiteral("btn_addcon_contact_nor")));
    if (delegate)
        delegate->contactTopViewDidClickAddContactBtn(this, m_addContactBtn);
}

void ZRContactTopView::contactTopSearchBarDidChangeText(ZRContactTopSearchBar*, const QString& text)
{
    if (delegate)
        delegate->contactTopViewDidChangeText(this, text);
}

void ZRContactTopView::contactCloudSegmentDidClickedSegmentIndex(ZRContactCloudSegment*, int index)
{
    if (delegate)
        delegate->contactTopViewDidClickedSegmentIndex(this, index);
}
