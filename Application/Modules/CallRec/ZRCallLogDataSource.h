#pragma once
// The call log page's data: the core's call log as rows, newest first, each
// classified by record type; and the page's and the card's changes to the
// phone book (add a logged number as a contact, delete an entry, reset the
// missed-call counter). Stateless: every call asks the phone book table on
// the caller's (the main) thread.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "ZRCallDataEntity.h"

class ZRCallLogDataSource
{
public:
    // Rows for the key ("*" searched as "."), newest first; entries without
    // a number give no row.
    static QList<ZRCallDataEntity> searchRecordsWithKey(const QString& key);
    // 0-2 cloud outgoing, incoming, missed; 3-5 the same through a SIP or
    // H.323 account; 8 and 9 an outgoing cloud or account call that never
    // connected (no talk length); -1 anything else.
    static int recordTypeForLog(const IDataCallLog& log);
    // A contact owns the number.
    static bool checkCallLogNumberIfExistContact(const QString& number);
    // fields: the display name, then the numbers. Stores a new contact for
    // the entry unless the entry has its contact already.
    static bool addStrangeNumberForContact(const QStringList& fields, const std::shared_ptr<IDataCallLog>& context);
    static std::shared_ptr<IDataContact> getContactData(const QStringList& fields);
    static QString stripWhiteSpace(const QString& text);
    // The text of the phone book's last error, or empty.
    static QString getErrorInfomation();
    // Asks the core to delete the row's entry; false when the row has none.
    static bool deleteCallLogWithDetailInfo(const ZRCallDataEntity& entity);
    static void resetMissCallCount();
};
