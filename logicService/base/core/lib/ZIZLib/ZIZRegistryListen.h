#pragma once
// Listening to registry changes: a handler joins the message group of a key,
// a section or a document and receives notice 0x9001 after each write that
// changed it (wParam and lParam: the object's offset).
#include "ZIZRegistryHandle.h"
#include "_chMsgObject.h"

bool registryListenKey(const chRegKey& key, chMessageHandler* pHandler, msgMethod method);
void registryUnlistenKey(const chRegKey& key, chMessageHandler* pHandler);
bool registryListenSection(const chRegSection& section, chMessageHandler* pHandler, msgMethod method);
void registryUnlistenSection(const chRegSection& section, chMessageHandler* pHandler);
bool registryListenDocument(const chRegDocument& document, chMessageHandler* pHandler, msgMethod method);
void registryUnlistenDocument(const chRegDocument& document, chMessageHandler* pHandler);
