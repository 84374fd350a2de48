#include "ZRCallManagerLogic.h"

#include "LogicNotification.h"
#include "TalkDataDef.h"

#include <memory>

namespace
{
ZRCallNote toNote(const LogicNotification& note)
{
    ZRCallNote out;
    out.name = QString::fromStdString(note.strName);
    out.hasUserInfo = note.bHasInfo;
    for (const auto& [key, value] : note.mapInfo)
    {
        const QString name = QString::fromStdString(key);
        if (const int* n = std::get_if<int>(&value))
            out.userInfo.insert(name, *n);
        else if (const double* d = std::get_if<double>(&value))
            out.userInfo.insert(name, *d);
        else if (const std::string* s = std::get_if<std::string>(&value))
            out.userInfo.insert(name, QString::fromStdString(*s));
        else if (const auto* t = std::get_if<std::shared_ptr<TalkData>>(&value))
            out.talkData = *t;
    }
    return out;
}
} // namespace

// The observation alone, so tests can drive the real core centre.
std::function<void()> observeLogicCenter(const std::vector<std::string>& names, ZRCallBridge::NoteHandler handler)
{
    auto ids = std::make_shared<std::vector<int>>();
    auto shared = std::make_shared<ZRCallBridge::NoteHandler>(std::move(handler));
    for (const std::string& name : names)
        ids->push_back(LogicNotificationCenter::defaultCenter().addObserver(
            name, [shared](const LogicNotification& note) { (*shared)(toNote(note)); }));
    return [ids] {
        for (int id : *ids)
            LogicNotificationCenter::defaultCenter().removeObserver(id);
        ids->clear();
    };
}

