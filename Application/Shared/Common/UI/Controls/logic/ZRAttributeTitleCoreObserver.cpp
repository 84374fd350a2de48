#include "ZRControlsLogic.h"

#include "LogicNotification.h"
#include "NotificationNames.h"

#include <QCoreApplication>

namespace
{
QVariantMap userInfo(const LogicNotification& note)
{
    QVariantMap info;
    for (const auto& [key, value] : note.mapInfo)
    {
        const QString name = QString::fromStdString(key);
        if (const auto* i = std::get_if<int>(&value))
            info.insert(name, *i);
        else if (const auto* d = std::get_if<double>(&value))
            info.insert(name, *d);
        else if (const auto* s = std::get_if<std::string>(&value))
            info.insert(name, QString::fromStdString(*s));
    }
    return info;
}
}  // namespace

ZRAttributeTitleCoreObserver::ZRAttributeTitleCoreObserver(ZRAttributeTitleView* view) : m_view(view)
{
    // The network monitor's two notices come through the application's own centre.
    static const char* const names[] = {notify::kAccountStateChangeNotify, notify::kNetworkChangeNotify,
                                        notify::kCloudContactAccountNotify, notify::kNATStatusChangeNotify};
    for (const char* name : names)
    {
        m_ids.push_back(LogicNotificationCenter::defaultCenter().addObserver(
            name, [view = m_view](const LogicNotification& note) {
                const QString noteName = QString::fromStdString(note.strName);
                const QVariantMap info = userInfo(note);
                QMetaObject::invokeMethod(
                    qApp, [view, noteName, info]() {
                        if (view)
                            view->dataChangeNotify(noteName, info);
                    },
                    Qt::QueuedConnection);
            }));
    }
}

ZRAttributeTitleCoreObserver::~ZRAttributeTitleCoreObserver()
{
    for (int id : m_ids)
        LogicNotificationCenter::defaultCenter().removeObserver(id);
}

