#include "ZRCallLogDataSource.h"

#include "ZRContactDataSource.h"
#include "ZRDialDataSource.h"
#include "ZRPhoneBookSource.h"

namespace
{
// An outgoing call that never connected (the log keeps a talk length only
// for a call that was established) is not drawn as a completed one.
int withFailure(int type, const IDataCallLog& log)
{
    if (log.m_nDuration() > 0)
        return type;
    return type == kRecordOutgoing        ? kRecordOutgoingFailed
           : type == kRecordCloudOutgoing ? kRecordCloudOutgoingFailed
                                          : type;
}
} // namespace

QList<ZRCallDataEntity> ZRCallLogDataSource::searchRecordsWithKey(const QString& key)
{
    QList<ZRCallDataEntity> rows = ZRDialDataSource::callLogRows(key, true, true);
    for (ZRCallDataEntity& row : rows)
        if (row.callLog)
            row.type = withFailure(row.type, *row.callLog);
    return rows;
}

int ZRCallLogDataSource::recordTypeForLog(const IDataCallLog& log)
{
    return withFailure(ZRDialDataSource::recordTypeOfCallLog(log, true), log);
}

bool ZRCallLogDataSource::checkCallLogNumberIfExistContact(const QString& number)
{
    const QByteArray text = number.toUtf8();
    return ZRPhoneBookSource::shared().searchContactByNumber(text.constData()) != nullptr;
}

bool ZRCallLogDataSource::addStrangeNumberForContact(const QStringList& fields,
                                                     const std::shared_ptr<IDataCallLog>& context)
{
    if (context && context->m_objContact())
        return false; // the entry's number has its contact already
    return ZRPhoneBookSource::shared().addContact(getContactData(fields));
}

std::shared_ptr<IDataContact> ZRCallLogDataSource::getContactData(const QStringList& fields)
{
    return ZRContactDataSource::getContactData(fields, true);
}

QString ZRCallLogDataSource::stripWhiteSpace(const QString& text)
{
    return text.trimmed();
}

QString ZRCallLogDataSource::getErrorInfomation()
{
    return ZRContactDataSource::errorTextOfCode(ZRPhoneBookSource::shared().getErrorCode());
}

bool ZRCallLogDataSource::deleteCallLogWithDetailInfo(const ZRCallDataEntity& entity)
{
    if (!entity.record)
        return false;
    ZRPhoneBookSource::shared().deleteCallLog(entity.record);
    return true;
}

void ZRCallLogDataSource::resetMissCallCount()
{
    ZRPhoneBookSource::shared().resetMissCallCount();
}
