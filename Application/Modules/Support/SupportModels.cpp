#include "SupportModels.h"

#include "ZRTimer.h"
#include "AppLanguageManager.h"

#include <QtGlobal>

QRect supportHighlightBound(const QRect& r)
{
    return QRect(r.x() - 3, r.y() - 3, r.width() + 6, r.height() + 6);
}

QSizeF supportFitSize(const QSizeF& source, const QSizeF& target)
{
    if (source.width() <= 0 || source.height() <= 0 || target.width() <= 0 || target.height() <= 0)
        return QSizeF();
    const double r = source.height() / source.width();
    if (r > target.height() / target.width())
        return QSizeF(target.height() / r, target.height());
    return QSizeF(target.width(), target.width() * r);
}

QString supportScreenName(int tag)
{
    return tag == 0 ? _getLocalizeSting(QStringLiteral("Main Screen"))
                    : _getLocalizeSting(QStringLiteral("Screen %1")).arg(tag);
}

QImage Support_BaseModel::createImageWithSize(const QSizeF&)
{
    return QImage();
}

Support_FullScreenModel::Support_FullScreenModel(int t)
{
    windowName = supportScreenName(t);
    tag = t;
    windowID = 0;
    const std::vector<SupportScreenInfo> screens = SupportWindowServer::shared().screens();
    if (t >= 0 && static_cast<size_t>(t) < screens.size())
    {
        displayID = screens[static_cast<size_t>(t)].displayID;
        frame = screens[static_cast<size_t>(t)].frame;
    }
}

QImage Support_FullScreenModel::createImageWithSize(const QSizeF& target)
{
    const std::vector<SupportScreenInfo> screens = SupportWindowServer::shared().screens();
    if (screens.empty())
        return QImage();
    // A screen removed since the listing falls back to the first one; the
    // area is the screen's real place, wherever it lies.
    const size_t i = tag >= 0 && static_cast<size_t>(tag) < screens.size() ? static_cast<size_t>(tag) : 0;
    const QRect area = screens[i].frame;
    const QImage capture = SupportWindowServer::shared().screenImage(area);
    if (capture.isNull())
        return QImage();
    const QSizeF size = supportFitSize(QSizeF(area.size()), target);
    return capture.scaled(qRound(size.width()), qRound(size.height()), Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
}

ApplicationModel::~ApplicationModel()
{
    // A pending still-timer has nothing left to mark.
    if (m_stopTimer)
        m_stopTimer->invalidate();
}

void ApplicationModel::setInfo(const SupportWindowInfo& entry)
{
    info = entry;
    windowID = entry.windowNumber;
    windowOwnerPID = entry.ownerPid;
}

void ApplicationModel::updateInfo(const SupportWindowInfo& entry)
{
    setInfo(entry);
    const QRect r = supportHighlightBound(entry.bounds);
    m_bound = r;
    if (r != preBound)
    {
        isChangeBound = kBoundHidden; // moved or resized
    }
    else if (isChangeBound == kBoundHidden && !m_stopTimer)
    {
        // Still for two evaluations: the highlight comes back shortly. A
        // later move does not cancel the pending timer.
        std::weak_ptr<Support_BaseModel> weak = weak_from_this();
        m_stopTimer = ZRTimer::scheduledTimerWithTimeInterval(
            kStillSeconds,
            [weak](ZRPlatformTimer*)
            {
                if (auto self = std::static_pointer_cast<ApplicationModel>(weak.lock()))
                    self->moveTimer();
            },
            QVariant(), false);
    }
    preBound = r;
}

QRect ApplicationModel::bound()
{
    const std::optional<SupportWindowInfo> entry = SupportWindowServer::shared().window(windowID);
    if (!entry)
        return QRect(); // gone: the stored state stays as it is
    updateInfo(*entry);
    return m_bound;
}

void ApplicationModel::moveTimer()
{
    isChangeBound = kBoundToDraw;
    m_stopTimer.reset();
}

QImage ApplicationModel::createImageWithSize(const QSizeF& target)
{
    const QImage capture = SupportWindowServer::shared().windowImage(windowID);
    if (capture.isNull())
        return QImage();
    QSizeF source = QSizeF(m_bound.size());
    if (source.width() <= 0 || source.height() <= 0)
        source = QSizeF(capture.size()); // never refreshed: the capture's own size
    const QSizeF size = supportFitSize(source, target);
    if (size.isEmpty())
        return QImage();
    return capture.scaled(qRound(size.width()), qRound(size.height()), Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
}
