#pragma once
// The talk API's functions that hand out TalkD's records themselves: for
// TalkD and its tests only. A record stays valid only while its reader holds
// the talk-data lock (tk_updateDisplayName expects the caller to hold it).

#include "QxsTalkApi.h"
#include "_QxsDialling.h"

dataQxsAccount* tk_getSipAccount();
dataQxsAccount* tk_getH323Account();
dataQxsAccount* tk_getCloudAccount();
chObjList_reference<dataQxsCall*, 16, true> tk_snapCalls();
dataQxsCall* tk_getCallData(int idCall);
bool tk_updateDisplayName(dataQxsCall* pCall, const chConstStringT<char>& strName);
