#include "ZRTalkInfoVC.h"

#include "TalkDataDef.h"
#include "ZRCallBridge.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include <map>

namespace
{
using Getter = bridgeText (TalkStatistics::*)() const;

const std::map<QString, Getter>& fieldTable()
{
#define FIELD(name) {QStringLiteral(#name), &TalkStatistics::name}
    static const std::map<QString, Getter> table = {
        FIELD(m_strName), FIELD(m_strNumber), FIELD(m_strProtocol), FIELD(m_strUserAgent),
        FIELD(m_strVideoResolutionSend), FIELD(m_strVideoCodecSend), FIELD(m_strVideoBandwidthSend),
        FIELD(m_strVideoFrameRateSend), FIELD(m_strVideoJitterSend), FIELD(m_strVideoTotalLostSend),
        FIELD(m_strVideoLostPercentSend), FIELD(m_strVideoResolutionRecv), FIELD(m_strVideoCodecRecv),
        FIELD(m_strVideoBandwidthRecv), FIELD(m_strVideoFrameRateRecv), FIELD(m_strVideoJitterRecv),
        FIELD(m_strVideoTotalLostRecv), FIELD(m_strVideoLostPercentRecv), FIELD(m_strShareResolutionRecv),
        FIELD(m_strShareCodecRecv), FIELD(m_strShareBandwidthRecv), FIELD(m_strShareFrameRateRecv),
        FIELD(m_strShareResolutionSend), FIELD(m_strShareCodecSend), FIELD(m_strShareBandwidthSend),
        FIELD(m_strShareFrameRateSend), FIELD(m_strAudioCodecSend), FIELD(m_strAudioBandwidthSend),
        FIELD(m_strAudioSampleRateSend), FIELD(m_strAudioJitterSend), FIELD(m_strAudioTotalLostSend),
        FIELD(m_strAudioLostPercentSend), FIELD(m_strAudioCodecRecv), FIELD(m_strAudioBandwidthRecv),
        FIELD(m_strAudioSampleRateRecv), FIELD(m_strAudioJitterRecv), FIELD(m_strAudioTotalLostRecv),
        FIELD(m_strAudioLostPercentRecv), FIELD(m_strTotalBandwidthSend), FIELD(m_strTotalBandwidthRecv),
    };
#undef FIELD
    return table;
}

QTableWidgetItem* cell(const QString& text)
{
    // Table items show their text as given, never as markup.
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// The panel's view: it hears the pointer leave.
class TalkInfoView final : public QWidget
{
public:
    std::function<void()> onLeave;

protected:
    void leaveEvent(QEvent*) override
    {
        if (onLeave)
            onLeave();
    }
};
} // namespace

bool isTalkStatisticsField(const QString& fieldName)
{
    return fieldTable().count(fieldName) != 0;
}

std::optional<QString> talkStatisticsField(const TalkStatistics& stats, const QString& fieldName)
{
    const auto it = fieldTable().find(fieldName);
    if (it == fieldTable().end())
        return std::nullopt;
    const bridgeText value = (stats.*(it->second))();
    if (!value)
        return std::nullopt;
    return QString::fromStdString(*value);
}

const QStringList& ZRTalkInfoVC::gridTitles(const QString& section)
{
    static const std::map<QString, QStringList> titles = {
        {QStringLiteral("head"), {QStringLiteral("Total Bandwidth"), QStringLiteral("Recv"), QStringLiteral("Send")}},
        {QStringLiteral("Video"),
         {QStringLiteral("Resolution"), QStringLiteral("Codec"), QStringLiteral("Bandwidth"), QStringLiteral("Frame Rate"),
          QStringLiteral("Jitter"), QStringLiteral("Total Lost"), QStringLiteral("Lost Percent")}},
        {QStringLiteral("Audio"),
         {QStringLiteral("Codec"), QStringLiteral("Bandwidth"), QStringLiteral("Sample Rate"), QStringLiteral("Jitter"),
          QStringLiteral("Total Lost"), QStringLiteral("Lost Percent")}},
        {QStringLiteral("Share"),
         {QStringLiteral("Resolution"), QStringLiteral("Codec"), QStringLiteral("Bandwidth"), QStringLiteral("Frame Rate")}},
    };
    static const QStringList none;
    const auto it = titles.find(section);
    return it == titles.end() ? none : it->second;
}

ZRTalkInfoVC::~ZRTalkInfoVC()
{
    // The view goes with the panel, even when it sits in the call view.
    if (isViewLoaded())
        delete view();
}

void ZRTalkInfoVC::setCallInfo(int iCallID, qint64 callType)
{
    m_iCallID = iCallID;
    m_callType = callType;
}

QWidget* ZRTalkInfoVC::loadView()
{
    auto* v = new TalkInfoView;
    v->setObjectName(QStringLiteral("ZRTalkInfoVC"));
    v->onLeave = [this] { mouseOutView(); };
    return v;
}

void ZRTalkInfoVC::viewDidLoad()
{
    auto* layout = new QVBoxLayout(view());
    m_titleKeyLabel = new QLabel(view());
    m_titleKeyLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_titleKeyLabel);
    m_listView = new QTableWidget(0, 3, view());
    m_listView->horizontalHeader()->setVisible(false);
    m_listView->verticalHeader()->setVisible(false);
    m_listView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(m_listView);
    view()->resize(680, 360);
    auto* timer = new QTimer(view());
    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, view(), [this] { refresh(); });
    m_timer = timer;
}

void ZRTalkInfoVC::showTalkInfoView()
{
    view()->show();
    refresh();
    m_timer->start();
}

void ZRTalkInfoVC::addSection(const QString& section, const TalkStatistics* stats)
{
    const int header = m_listView->rowCount();
    m_listView->insertRow(header);
    m_listView->setItem(header, 0, cell(section));
    m_listView->setItem(header, 1, cell(QStringLiteral("Recv")));
    m_listView->setItem(header, 2, cell(QStringLiteral("Send")));
    for (const QString& title : gridTitles(section))
    {
        const int row = m_listView->rowCount();
        m_listView->insertRow(row);
        m_listView->setItem(row, 0, cell(title));
        const QString base = QStringLiteral("m_str") + section + QString(title).remove(QLatin1Char(' '));
        for (int column = 1; column <= 2; ++column)
        {
            const QString field = base + (column == 1 ? QStringLiteral("Recv") : QStringLiteral("Send"));
            const std::optional<QString> value = stats ? talkStatisticsField(*stats, field) : std::nullopt;
            m_listView->setItem(row, column, cell(value && !value->isEmpty() ? *value : QStringLiteral("--")));
        }
    }
}

void ZRTalkInfoVC::refresh()
{
    const std::shared_ptr<TalkStatistics> stats = ZRCallBridge::shared().getCallStatistics(m_iCallID);
    const TalkStatistics* s = stats.get();
    auto text = [s](const char* field) {
        const std::optional<QString> v = s ? talkStatisticsField(*s, QString::fromLatin1(field)) : std::nullopt;
        return v ? *v : QString();
    };
    m_titleKeyLabel->setText(text("m_strName") + QStringLiteral("  ") + text("m_strNumber"));
    m_listView->setRowCount(0);
    if (m_callType != 1 && m_callType != 2)
        return;
    const int head = m_listView->rowCount();
    m_listView->insertRow(head);
    m_listView->setItem(head, 0, cell(QStringLiteral("Total Bandwidth")));
    m_listView->setItem(head, 1, cell(text("m_strTotalBandwidthRecv").isEmpty() ? QStringLiteral("--") : text("m_strTotalBandwidthRecv")));
    m_listView->setItem(head, 2, cell(text("m_strTotalBandwidthSend").isEmpty() ? QStringLiteral("--") : text("m_strTotalBandwidthSend")));
    if (m_callType == 1)
    {
        addSection(QStringLiteral("Video"), s);
        addSection(QStringLiteral("Share"), s);
    }
    addSection(QStringLiteral("Audio"), s);
    for (const auto& [title, field] : {std::pair{"Protocol", "m_strProtocol"}, std::pair{"Device", "m_strUserAgent"}})
    {
        const int row = m_listView->rowCount();
        m_listView->insertRow(row);
        m_listView->setItem(row, 0, cell(QString::fromLatin1(title)));
        m_listView->setItem(row, 1, cell(text(field)));
    }
}

void ZRTalkInfoVC::mouseOutView()
{
    if (m_timer)
        m_timer->stop();
    view()->hide();
    if (m_missBlock)
        m_missBlock();
}
