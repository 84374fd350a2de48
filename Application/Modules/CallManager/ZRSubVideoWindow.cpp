#include "ZRSubVideoWindow.h"

#include "ui/notification_center.h"
#include "UiText.h"
#include "NotificationNames.h"

#include <QCloseEvent>
#include <QPointer>

namespace
{
// The window: reports its closing, whatever closed it.
class SubVideoWidget final : public QWidget
{
public:
    std::function<void()> onClose;
    QPointer<QWidget> content;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (content)
            content->setGeometry(rect());
    }
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        if (onClose)
            onClose();
    }
};
} // namespace

ZRSubVideoWindow::ZRSubVideoWindow() = default;
ZRSubVideoWindow::~ZRSubVideoWindow() = default;

QWidget* ZRSubVideoWindow::loadWindow()
{
    auto* w = new SubVideoWidget;
    w->setObjectName(QStringLiteral("ZRSubVideoWindow"));
    uiText::bind(w, "windowTitle", QStringLiteral("Video"));
    QPointer<ZRSubVideoWindow> self(this);
    w->onClose = [self] {
        if (self)
            self->clickClose();
    };
    return w;
}

void ZRSubVideoWindow::windowDidLoad()
{
    createSubViews();
}

void ZRSubVideoWindow::createSubViews()
{
    auto* w = static_cast<SubVideoWidget*>(window());
    auto* surface = new ZRLayoutSurfaceView(w);
    uiText::setAccessibleName(surface, QStringLiteral("Second screen video"));
    m_videoView = surface;
    // The surface is the window's whole content.
    w->content = surface;
    surface->setGeometry(w->rect());
    surface->show();
}

void ZRSubVideoWindow::setMyVideotype(ZRLayoutType type)
{
    if (type >= ZRLayoutType::Camera && type <= ZRLayoutType::ShareReceive)
    {
        if (m_videoType == type)
            return;
        m_videoType = type;
    }
    else
        m_videoType = ZRLayoutType::None;
    window();
    if (m_videoView)
        m_videoView->applyLayout(m_videoType);
}

void ZRSubVideoWindow::clickClose()
{
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidstopDataShareAndCloseDoubleWin));
}
