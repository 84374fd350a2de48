#include "ZRTitleBarLogoView.h"

#include "AssetCatalog.h"
#include "UiText.h"
#include "CoreBridge.h"
#include "FontCatalog.h"
#include "ZRTimer.h"

namespace
{
ZRTitleBarLogoView::SiteNameSource& siteNameSource()
{
    static ZRTitleBarLogoView::SiteNameSource source = []() -> std::optional<QString> {
        CoreBridge& core = CoreBridge::shared();
        if (!core.isInitSucess())
            return std::nullopt;
        // Once the core has read its settings a site name that is not set is
        // an answer (none), not a reason to keep asking every second.
        return QString::fromStdString(core.getStringConfig("default.ini", "setting", "site_name", ""));
    };
    return source;
}

struct RetryState
{
    int failures = 0;
    std::shared_ptr<ZRTimer> pending;
};

RetryState& retryState()
{
    static RetryState state;
    return state;
}
} // namespace

void ZRTitleBarLogoView::setSiteNameSource(SiteNameSource source)
{
    static const SiteNameSource live = siteNameSource();
    siteNameSource() = source ? std::move(source) : live;
}

QLabel* ZRTitleBarLogoView::getTitle()
{
    static QPointer<QLabel> shared;
    if (!shared)
    {
        auto* label = new QLabel;
        label->setTextFormat(Qt::PlainText); // the site name is outside text
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFont(FontCatalog::defaultFontWithSize(13));
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setObjectName(QStringLiteral("siteName"));
        shared = label;
        static QLabel* const keep = label; // made once per process and kept for its life
        (void)keep;
    }
    return shared;
}

void ZRTitleBarLogoView::checkSiteName()
{
    RetryState& state = retryState();
    if (state.pending && state.pending->timer())
        return; // one retry is already on its way
    state.pending.reset();
    const std::optional<QString> name = siteNameSource() ? siteNameSource()() : std::nullopt;
    if (name)
    {
        getTitle()->setText(*name);
        state.failures = 0;
        return;
    }
    if (++state.failures >= kSiteNameTries)
    {
        state.failures = 0; // a later explicit check starts a new round
        return;
    }
    state.pending = ZRTimer::scheduledTimerWithTimeInterval(
        1.0, [](ZRPlatformTimer*) {
            retryState().pending.reset();
            checkSiteName();
        },
        QVariant(), false);
}

ZRTitleBarLogoView::ZRTitleBarLogoView(QWidget* parent) : QWidget(parent)
{
    m_title = getTitle();
    m_title->setParent(this); // taken out of the previous logo view
    m_title->show();
    checkSiteName();
    m_logo = new QLabel(this);
    m_logo->setPixmap(AssetCatalog::ac_titleBar_Logo());
    m_logo->resize(m_logo->pixmap().deviceIndependentSize().toSize());
    uiText::setAccessibleName(m_logo, QStringLiteral("Logo"));
}

ZRTitleBarLogoView::~ZRTitleBarLogoView()
{
    // The label outlives every logo view.
    if (m_title && m_title->parentWidget() == this)
    {
        m_title->hide();
        m_title->setParent(nullptr);
    }
}

void ZRTitleBarLogoView::updateView(int attributeRightEdge)
{
    m_attributeRightEdge = attributeRightEdge;
    layoutTitle();
}

void ZRTitleBarLogoView::resizeEvent(QResizeEvent*)
{
    layoutTitle();
}

void ZRTitleBarLogoView::showEvent(QShowEvent*)
{
    layoutTitle();
}

void ZRTitleBarLogoView::layoutTitle()
{
    // Logo: right edge 16 points in, centred vertically. Title: right edge 46
    // points in, 16 high, 250 wide until the status line tells its right end.
    const QSize logo = m_logo->size();
    m_logo->move(width() - 16 - logo.width(), (height() - logo.height()) / 2);
    if (!m_title || m_title->parentWidget() != this)
        return;
    const int right = width() - 46;
    const int left = m_attributeRightEdge ? *m_attributeRightEdge + 20 : right - 250;
    m_title->setGeometry(left, (height() - 16) / 2, std::max(0, right - left), 16);
}
