#pragma once
// What the parts of the in-call controller (ZRCallManagerVC*.cpp) share:
// their includes, the call log category and the short ways to the data
// source and the window hooks. Only those sources include it.
#include "ZRCallManagerVC.h"

#include <QTimer>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "AssetCatalog.h"
#include "Assembly.h"
#include "TalkDataDef.h"
#include "ZRButton.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallWindowHooks.h"
#include "ZRMainRenderView.h"
#include "ZRSoundPlayer.h"
#include "ZRTalkFinishBGView.h"
#include "ZRTalkInfoVC.h"
#include "ZRTalkSessionVC.h"
#include "ui/announcer.h"
#include "ui/dispatch.h"
#include "ui/notification_center.h"
#include "ui/relational_layout.h"
#include "ui/user_defaults.h"
#include "ZRCustomWindow.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QLoggingCategory>
#include <QResizeEvent>

Q_DECLARE_LOGGING_CATEGORY(lcCall)

namespace zrcallvc
{
inline ZRCallManagerDataSource& dataSource()
{
    return ZRCallManagerDataSource::getInstance();
}

inline ZRCallWindowHooks& hooks()
{
    return ZRCallWindowHooks::shared();
}

inline void callHook(const std::function<void()>& fn)
{
    if (fn)
        fn();
}

inline int callIdOf(const ZRCallNote& note)
{
    return note.talkData ? note.talkData->m_iCallID() : 0;
}
} // namespace zrcallvc
