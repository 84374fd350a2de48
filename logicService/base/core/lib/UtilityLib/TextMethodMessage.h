#pragma once
// The text methods that post and send core messages, keep named shared texts
// and read the machine's MAC address.
#include "TextMethod.h"

// How long "msgSendMessage" and "msgSendMessageEx" wait for the reply: a
// trigger must not hold the RegistryD thread for ever.
#define TEXT_METHOD_SEND_TIMEOUT_MS 5000

chReferenceStringT<char> msgPostMessageMethod(const jsParameter& params);
chReferenceStringT<char> msgSendMessageMethod(const jsParameter& params);
chReferenceStringT<char> msgBroadcastPostMessageMethod(const jsParameter& params);
chReferenceStringT<char> msgPostGroupMessageMethod(const jsParameter& params);
chReferenceStringT<char> msgPostMessageExMethod(const jsParameter& params);
chReferenceStringT<char> msgSendMessageExMethod(const jsParameter& params);
chReferenceStringT<char> readShareTextMethod(const jsParameter& params);
chReferenceStringT<char> writeShareTextMethod(const jsParameter& params);
chReferenceStringT<char> getMACTextMethod(const jsParameter& params);
