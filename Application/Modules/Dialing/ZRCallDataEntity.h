#pragma once
// One row of the dial, contacts and call-log lists: a call-log entry or a
// contact hit, held by value. Texts are plain; the matched run of a text is
// kept beside it as a range so the cell can colour it without rich text.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

#include "TalkDataDef.h"

// Row kinds.
enum ZRCallRecordType : int
{
    kRecordUnknown = -1,
    kRecordCloudOutgoing = 0,
    kRecordCloudIncoming = 1,
    kRecordCloudMissed = 2,
    kRecordOutgoing = 3,
    kRecordIncoming = 4,
    kRecordMissed = 5,
    kRecordLocalContact = 6,
    kRecordCloudContact = 7,
    // The call log's own: an outgoing call that never connected.
    kRecordCloudOutgoingFailed = 8,
    kRecordOutgoingFailed = 9,
};

// A text with the run the search key matched (start -1: none).
struct ZRMarkedText
{
    QString text;
    int matchStart = -1;
    int matchLength = 0;
    bool operator==(const ZRMarkedText&) const = default;
};

struct ZRCallDataEntity
{
    int type = 0;
    int protocol = 0;
    ZRMarkedText name;
    ZRMarkedText number;
    QDateTime date; // invalid on contact rows
    int streamType = 0;
    int duration = 0;
    // The record behind the row: the matching contact of a call-log entry
    // (a contact row keeps no copy of its contact: it is read again from the
    // store through the row's hit when it is needed); the call-log page keeps
    // the entry itself.
    std::shared_ptr<IDataContact> contact;
    std::shared_ptr<IDataCallLog> callLog;
    std::shared_ptr<IPhoneBookData> record; // the search hit of the row
    bool isChineseName = false;
    // How many numbers a contact row's contact had when the row was made (-1:
    // not known), so that drawing the row never waits for the store.
    int numberCount = -1;

    bool isContact() const { return type == kRecordLocalContact || type == kRecordCloudContact; }
};
