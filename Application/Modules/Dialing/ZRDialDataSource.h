#pragma once
// The dial page's live search: matching call-log entries newest first, then
// matching local and cloud contacts, each group sorted, the match marked.
#include <QList>
#include <QString>

#include <functional>

#include "ZRCallDataEntity.h"
#include "ZRPhoneBookSource.h"

// Polled by a long search between rows: true when its result is no longer
// wanted (a newer key was typed); the search then stops early.
using ZRSearchCancelled = std::function<bool()>;

class ZRDialDataSource
{
public:
    static QList<ZRCallDataEntity> searchRecordsWithKey(const QString& key,
                                                        const ZRSearchCancelled& cancelled = {});
    // Both a cloud account and a SIP or H.323 account are registered.
    static bool checkIfMultipleAccountLogin();
    static ZRMarkedText GetAttributedString(const QString& text, const QString& key);
    static QList<ZRCallDataEntity> sortContactWithCallRecordType(int type,
                                                                 const ZRPhoneBookSource::HitList& hits,
                                                                 const QString& key,
                                                                 const ZRSearchCancelled& cancelled = {});
    // The contact behind a row: a contact row's is read from the store
    // through the hit it keeps (it holds no copy); a call-log row's is the
    // one it carries. Null when there is none.
    static std::shared_ptr<IDataContact> contactOfRow(const ZRCallDataEntity& row);
    // The numbers of a row's contact.
    static QStringList numbersOfRow(const ZRCallDataEntity& row);
    // The row kind of a call-log entry (kRecordUnknown for an unknown kind).
    // The call-log page also asks for a known protocol (1 or 2) of an
    // account call; the dial search does not.
    static int recordTypeOfCallLog(const IDataCallLog& log, bool requireKnownProtocol = false);
    // The row of a call-log entry (the dial search's and the call-log page's).
    static ZRCallDataEntity entityFromCallLog(const std::shared_ptr<IDataCallLog>& log, const QString& key,
                                              bool requireKnownProtocol = false);
    // The call log's rows for a key, newest first ("*" searched as ".").
    // skipWithoutNumber: entries without a number give no row.
    static QList<ZRCallDataEntity> callLogRows(const QString& key, bool skipWithoutNumber, bool requireKnownProtocol);
};
