#pragma once
// The names of the notifications the application posts and observes through
// ui::NotificationCenter, each declared once:
//   X(identifier, "name", (payload fields), what the call controller does)
// The names are the ones stored and exchanged, spellings included ("Fulll",
// "Scream", "Stoped", "Netowk", "Dic" are the names, not typos to fix). A site
// that posts or observes one uses notify::k<identifier>, so a misspelt name no
// longer compiles.
//
// Payload: NOTE_FIELD(type, key) per user-info key; notify::<identifier>Info
// holds them, read by notify::<identifier>Info::from(userInfo) (a key not set
// reads as 0 or empty). The core's call snapshot travels beside the user info
// under "TalkData" (ZRCallNote::talkData), so it is no field.
//
// The call controller (ZRCallManagerVC) observes the core's notifications it
// is named for: CALL_HANDLER(member) runs that member, CALL_UNHANDLED is
// observed and dropped on purpose (the auto-answer notice and the received
// video's size reach the screens another way; the stable device changes come
// through the application's own center), CALL_NOT_OBSERVED is not observed.
//
// The first group is posted by the core bridge (logicService/logicService/hub),
// which sits below the application and spells them there.
#define CONFCLIENT_CORE_NOTIFICATIONS(X)                                                                     \
    X(TalkEstablishedNotify, "TalkEstablishedNotify", (), CALL_HANDLER(handleTalkEstablishedEvent))          \
    X(TalkFinishedNotify, "TalkFinishedNotify",                                                              \
      (NOTE_FIELD(int, CallID) NOTE_FIELD(int, CallResult) NOTE_FIELD(int, FinishCode)),                     \
      CALL_HANDLER(handleTalkFinishedEvent))                                                                 \
    X(TalkConnectingNotify, "TalkConnectingNotify", (NOTE_FIELD(int, TransferredCallID)),                    \
      CALL_HANDLER(handleConnectionEvent))                                                                   \
    X(TalkRingbackNotify, "TalkRingbackNotify", (NOTE_FIELD(int, EarlyMedia)),                               \
      CALL_HANDLER(handleRingbackEvent))                                                                     \
    X(TalkIncomingNotify, "TalkIncomingNotify", (), CALL_HANDLER(handleTalkIncomingEvent))                   \
    X(TalkRemoteHoldNotify, "TalkRemoteHoldNotify", (), CALL_HANDLER(handleRemoteHoldEvent))                 \
    X(TalkFarMuteNotify, "TalkFarMuteNotify", (), CALL_NOT_OBSERVED)                                         \
    X(TalkAutoAnswerNotify, "TalkAutoAnswerNotify", (), CALL_UNHANDLED)                                      \
    X(TalkMissCallNotify, "TalkMissCallNotify", (NOTE_FIELD(int, MissCall)),                                 \
      CALL_HANDLER(handleMissCallEvent))                                                                     \
    X(ScreenShareSendNotify, "ScreenShareSendNotify", (NOTE_FIELD(int, CallID)), CALL_NOT_OBSERVED)          \
    X(ScreenShareReceivedNotify, "ScreenShareReceivedNotify", (NOTE_FIELD(int, CallID)),                     \
      CALL_HANDLER(handleScreenShareReceivedEvent))                                                          \
    X(ScreenShareStopedNotify, "ScreenShareStopedNotify",                                                    \
      (NOTE_FIELD(int, CallID) NOTE_FIELD(int, ShareSend)), CALL_HANDLER(handleScreenShareStopedEvent))      \
    X(AccountStateChangeNotify, "AccountStateChangeNotify",                                                  \
      (NOTE_FIELD(int, AccountProtocol) NOTE_FIELD(int, AccountState) NOTE_FIELD(int, AccountID)),           \
      CALL_NOT_OBSERVED)                                                                                     \
    X(CloudContactChangeNotify, "CloudContactChangeNotify",                                                  \
      (NOTE_FIELD(QString, CloudContactChangeType) NOTE_FIELD(QString, CloudContactMsgExtra)),               \
      CALL_NOT_OBSERVED)                                                                                     \
    X(CloudContactAccountNotify, "CloudContactAccountNotify", (NOTE_FIELD(QString, CloudAccountChangeType)), \
      CALL_NOT_OBSERVED)                                                                                     \
    X(VideoSizeChangeNotify, "VideoSizeChangeNotify",                                                        \
      (NOTE_FIELD(int, CallID) NOTE_FIELD(int, VideoType) NOTE_FIELD(double, Ratio)), CALL_UNHANDLED)        \
    X(CameraOpenResultNotify, "CameraOpenResultNotify", (NOTE_FIELD(int, Result)), CALL_NOT_OBSERVED)        \
    X(H323ServiceErrorNotify, "H323ServiceErrorNotify", (), CALL_NOT_OBSERVED)                               \
    X(NetworkChangeNotify, "NetworkChangeNotify", (), CALL_NOT_OBSERVED)                                     \
    X(NATStatusChangeNotify, "NATStatusChangeNotify",                                                        \
      (NOTE_FIELD(int, NATSuccess) NOTE_FIELD(QString, NATIPAddress)), CALL_NOT_OBSERVED)                    \
    X(ServiceInitFinish, "ServiceInitFinish",                                                                \
      (NOTE_FIELD(int, InitResult) NOTE_FIELD(QString, InitFailReason)),                                     \
      CALL_HANDLER(handleVOIPServiceStandBy))                                                                \
    X(DataFileDamagedNotify, "DataFileDamagedNotify",                                                        \
      (NOTE_FIELD(QString, DataFilePath) NOTE_FIELD(QString, DataFileKeptAs)                                 \
           NOTE_FIELD(int, DataFileRecovered) NOTE_FIELD(int, DataFileLeftOut)                               \
               NOTE_FIELD(int, DataFileTooLarge) NOTE_FIELD(bool, DataFileWasLink)),                         \
      CALL_NOT_OBSERVED)                                                                                     \
    X(PhoneBookFullNotify, "PhoneBookFullNotify",                                                            \
      (NOTE_FIELD(QString, DataFilePath) NOTE_FIELD(int, PhoneBookContacts)), CALL_NOT_OBSERVED)

// Posted and observed inside the application.
#define CONFCLIENT_APP_NOTIFICATIONS(X)                                                                      \
    X(OutCallNotification, "OutCallNotification", (), CALL_NOT_OBSERVED)                                     \
    X(WillAppearIncomingViewNotification, "WillAppearIncomingViewNotification", (), CALL_NOT_OBSERVED)       \
    X(HideSmallVideoWindowNotification, "HideSmallVideoWindowNotification", (), CALL_NOT_OBSERVED)           \
    X(DidTalkFinishedViewDismissNotification, "DidTalkFinishedViewDismissNotification", (),                  \
      CALL_NOT_OBSERVED)                                                                                     \
    X(SettingsPageRequestNotification, "SettingsPageRequestNotification", (), CALL_NOT_OBSERVED)             \
    X(SelectShareItem, "SelectShareItem", (), CALL_NOT_OBSERVED)                                             \
    X(TalkBarDidShowNotification, "TalkBarDidShowNotification", (), CALL_NOT_OBSERVED)                       \
    X(DidstopDataShareAndCloseDoubleWin, "DidstopDataShareAndCloseDoubleWin", (), CALL_NOT_OBSERVED)         \
    X(DidMouseInsideTrackingViewNotification, "DidMouseInsideTrackingViewNotification", (),                  \
      CALL_NOT_OBSERVED)                                                                                     \
    X(DidMouseOutsideTrackingViewNotification, "DidMouseOutsideTrackingViewNotification", (),                \
      CALL_NOT_OBSERVED)                                                                                     \
    X(DidLostPercentDataChange, "DidLostPercentDataChange", (), CALL_NOT_OBSERVED)                           \
    X(DidAutoHideSubMenuView, "DidAutoHideSubMenuView", (), CALL_NOT_OBSERVED)                               \
    X(DicMoveControlPanMenuNotification, "DicMoveControlPanMenuNotification", (), CALL_NOT_OBSERVED)         \
    X(DidEnterOrExitFulllScreamNotification, "DidEnterOrExitFulllScreamNotification", (), CALL_NOT_OBSERVED) \
    X(ClickScreamBtn, "ClickScreamBtn", (), CALL_NOT_OBSERVED)                                               \
    X(DidLocalUMuteVoiceNotification, "DidLocalUMuteVoiceNotification", (), CALL_NOT_OBSERVED)               \
    X(DidLocalMuteVoiceNotification, "DidLocalMuteVoiceNotification", (), CALL_NOT_OBSERVED)                 \
    X(DidMainWindowMiniaturizeNotification, "DidMainWindowMiniaturizeNotification", (), CALL_NOT_OBSERVED)   \
    X(DidMainWindowBecomeKeyNotification, "DidMainWindowBecomeKeyNotification", (), CALL_NOT_OBSERVED)       \
    X(DidDialDropDownListViewAppear, "DidDialDropDownListViewAppear", (), CALL_NOT_OBSERVED)                 \
    X(DidDialDropDownListViewDisappear, "DidDialDropDownListViewDisappear", (), CALL_NOT_OBSERVED)           \
    X(DidMouseEnterDropDownListView, "DidMouseEnterDropDownListView", (), CALL_NOT_OBSERVED)                 \
    X(DidMouseExitDropDownListView, "DidMouseExitDropDownListView", (), CALL_NOT_OBSERVED)                   \
    X(DidEnterDeviceBarNotification, "DidEnterDeviceBarNotification", (), CALL_NOT_OBSERVED)                 \
    X(ZRWindowButtonGroupDidUpdateRolloverStateNotification,                                                 \
      "ZRWindowButtonGroupDidUpdateRolloverStateNotification", (), CALL_NOT_OBSERVED)                        \
    X(DidEnterStableConnectNotification, "DidEnterStableConnectNotification", (), CALL_UNHANDLED)            \
    X(DidEnterStableDisConnectNotification, "DidEnterStableDisConnectNotification", (), CALL_UNHANDLED)      \
    X(NeedRefreshDataNotification, "NeedRefreshDataNotification", (), CALL_NOT_OBSERVED)                     \
    X(NetowkAvailableNotification, "NetowkAvailableNotification", (), CALL_NOT_OBSERVED)                     \
    X(NetowkUnavailableNotification, "NetowkUnavailableNotification", (), CALL_NOT_OBSERVED)                 \
    X(DidChangeLanguageNotification, "DidChangeLanguageNotification", (), CALL_NOT_OBSERVED)                 \
    X(DidClickWindowCloseBtnNotification, "DidClickWindowCloseBtnNotification", (), CALL_NOT_OBSERVED)       \
    X(TalkSessionBeginNotification, "TalkSessionBeginNotification", (), CALL_NOT_OBSERVED)                   \
    X(ClickVolumeBtn, "ClickVolumeBtn", (), CALL_NOT_OBSERVED)                                               \
    X(ClickDTMFBtn, "ClickDTMFBtn", (), CALL_NOT_OBSERVED)                                                   \
    X(ClickMoreBtn, "ClickMoreBtn", (), CALL_NOT_OBSERVED)                                                   \
    X(CallFinishNC, "CallFinishNC", (), CALL_NOT_OBSERVED)                                                   \
    X(NetworkUnavailableAlert, "Network unavailable!", (), CALL_NOT_OBSERVED)

#include <QString>
#include <QVariantMap>

namespace notify
{
#define CONFCLIENT_NOTIFICATION_NAME(id, name, fields, call) inline constexpr char k##id[] = name;
CONFCLIENT_CORE_NOTIFICATIONS(CONFCLIENT_NOTIFICATION_NAME)
CONFCLIENT_APP_NOTIFICATIONS(CONFCLIENT_NOTIFICATION_NAME)
#undef CONFCLIENT_NOTIFICATION_NAME

#define CONFCLIENT_NOTIFICATION_UNPAREN(...) __VA_ARGS__
#define NOTE_FIELD(type, key) type key{};
#define CONFCLIENT_NOTIFICATION_PAYLOAD(id, name, fields, call)                                              \
    struct id##Info                                                                                          \
    {                                                                                                        \
        CONFCLIENT_NOTIFICATION_UNPAREN fields static id##Info from(const QVariantMap& userInfo);            \
    };
CONFCLIENT_CORE_NOTIFICATIONS(CONFCLIENT_NOTIFICATION_PAYLOAD)
#undef CONFCLIENT_NOTIFICATION_PAYLOAD
#undef NOTE_FIELD
#define NOTE_FIELD(type, key) info.key = userInfo.value(QStringLiteral(#key)).value<type>();
#define CONFCLIENT_NOTIFICATION_READ(id, name, fields, call)                                                 \
    inline id##Info id##Info::from([[maybe_unused]] const QVariantMap& userInfo)                             \
    {                                                                                                        \
        id##Info info;                                                                                       \
        CONFCLIENT_NOTIFICATION_UNPAREN fields return info;                                                  \
    }
CONFCLIENT_CORE_NOTIFICATIONS(CONFCLIENT_NOTIFICATION_READ)
#undef CONFCLIENT_NOTIFICATION_READ
#undef NOTE_FIELD
#undef CONFCLIENT_NOTIFICATION_UNPAREN

// AccountStateChangeNotify's "AccountProtocol", as the core numbers protocols.
enum AccountProtocol : int
{
    kProtocolH323 = 1,
    kProtocolSip = 2,
};
} // namespace notify
