#pragma once
// The names of the notifications the application posts and observes through
// ui::NotificationCenter, each declared once: X(identifier, "name"). The names
// are the ones stored and exchanged, spellings included ("Fulll", "Scream",
// "Stoped", "Netowk", "Dic" are the names, not typos to fix). A site that posts or
// observes one uses notify::k<identifier>, so a misspelt name no longer
// compiles.
//
// The first group is posted by the core bridge (logicService/logicService/hub),
// which sits below the application and spells them there.
#define CONFCLIENT_CORE_NOTIFICATIONS(X)                                                                     \
    X(TalkEstablishedNotify, "TalkEstablishedNotify")                                                        \
    X(TalkFinishedNotify, "TalkFinishedNotify")                                                              \
    X(TalkConnectingNotify, "TalkConnectingNotify")                                                          \
    X(TalkRingbackNotify, "TalkRingbackNotify")                                                              \
    X(TalkIncomingNotify, "TalkIncomingNotify")                                                              \
    X(TalkRemoteHoldNotify, "TalkRemoteHoldNotify")                                                          \
    X(TalkFarMuteNotify, "TalkFarMuteNotify")                                                                \
    X(TalkAutoAnswerNotify, "TalkAutoAnswerNotify")                                                          \
    X(TalkMissCallNotify, "TalkMissCallNotify")                                                              \
    X(ScreenShareSendNotify, "ScreenShareSendNotify")                                                        \
    X(ScreenShareReceivedNotify, "ScreenShareReceivedNotify")                                                \
    X(ScreenShareStopedNotify, "ScreenShareStopedNotify")                                                    \
    X(AccountStateChangeNotify, "AccountStateChangeNotify")                                                  \
    X(CloudContactChangeNotify, "CloudContactChangeNotify")                                                  \
    X(CloudContactAccountNotify, "CloudContactAccountNotify")                                                \
    X(VideoSizeChangeNotify, "VideoSizeChangeNotify")                                                        \
    X(CameraOpenResultNotify, "CameraOpenResultNotify")                                                      \
    X(H323ServiceErrorNotify, "H323ServiceErrorNotify")                                                      \
    X(NetworkChangeNotify, "NetworkChangeNotify")                                                            \
    X(NATStatusChangeNotify, "NATStatusChangeNotify")                                                        \
    X(ServiceInitFinish, "ServiceInitFinish")                                                                \
    X(DataFileDamagedNotify, "DataFileDamagedNotify")                                                        \
    X(PhoneBookFullNotify, "PhoneBookFullNotify")

// Posted and observed inside the application.
#define CONFCLIENT_APP_NOTIFICATIONS(X)                                                                      \
    X(OutCallNotification, "OutCallNotification")                                                            \
    X(WillAppearIncomingViewNotification, "WillAppearIncomingViewNotification")                              \
    X(HideSmallVideoWindowNotification, "HideSmallVideoWindowNotification")                                  \
    X(DidTalkFinishedViewDismissNotification, "DidTalkFinishedViewDismissNotification")                      \
    X(SettingsPageRequestNotification, "SettingsPageRequestNotification")                                    \
    X(SelectShareItem, "SelectShareItem")                                                                    \
    X(TalkBarDidShowNotification, "TalkBarDidShowNotification")                                              \
    X(DidstopDataShareAndCloseDoubleWin, "DidstopDataShareAndCloseDoubleWin")                                \
    X(DidMouseOutsideTrackingViewNotification, "DidMouseOutsideTrackingViewNotification")                    \
    X(DidLostPercentDataChange, "DidLostPercentDataChange")                                                  \
    X(DidAutoHideSubMenuView, "DidAutoHideSubMenuView")                                                      \
    X(DicMoveControlPanMenuNotification, "DicMoveControlPanMenuNotification")                                \
    X(DidEnterOrExitFulllScreamNotification, "DidEnterOrExitFulllScreamNotification")                        \
    X(ClickScreamBtn, "ClickScreamBtn")                                                                      \
    X(DidLocalUMuteVoiceNotification, "DidLocalUMuteVoiceNotification")                                      \
    X(DidLocalMuteVoiceNotification, "DidLocalMuteVoiceNotification")                                        \
    X(DidMainWindowMiniaturizeNotification, "DidMainWindowMiniaturizeNotification")                          \
    X(DidMainWindowBecomeKeyNotification, "DidMainWindowBecomeKeyNotification")                              \
    X(DidDialDropDownListViewAppear, "DidDialDropDownListViewAppear")                                        \
    X(DidDialDropDownListViewDisappear, "DidDialDropDownListViewDisappear")                                  \
    X(DidMouseEnterDropDownListView, "DidMouseEnterDropDownListView")                                        \
    X(DidMouseExitDropDownListView, "DidMouseExitDropDownListView")                                          \
    X(DidEnterStableConnectNotification, "DidEnterStableConnectNotification")                                \
    X(DidEnterStableDisConnectNotification, "DidEnterStableDisConnectNotification")                          \
    X(NeedRefreshDataNotification, "NeedRefreshDataNotification")                                            \
    X(NetowkAvailableNotification, "NetowkAvailableNotification")                                            \
    X(NetowkUnavailableNotification, "NetowkUnavailableNotification")                                        \
    X(DidChangeLanguageNotification, "DidChangeLanguageNotification")                                        \
    X(DidClickWindowCloseBtnNotification, "DidClickWindowCloseBtnNotification")                              \
    X(TalkSessionBeginNotification, "TalkSessionBeginNotification")                                          \
    X(ClickVolumeBtn, "ClickVolumeBtn")                                                                      \
    X(ClickDTMFBtn, "ClickDTMFBtn")                                                                          \
    X(ClickMoreBtn, "ClickMoreBtn")                                                                          \
    X(CallFinishNC, "CallFinishNC")                                                                          \
    X(NetworkUnavailableAlert, "Network unavailable!")

namespace notify
{
#define CONFCLIENT_NOTIFICATION_NAME(id, name) inline constexpr char k##id[] = name;
CONFCLIENT_CORE_NOTIFICATIONS(CONFCLIENT_NOTIFICATION_NAME)
CONFCLIENT_APP_NOTIFICATIONS(CONFCLIENT_NOTIFICATION_NAME)
#undef CONFCLIENT_NOTIFICATION_NAME
} // namespace notify
