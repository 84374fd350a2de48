#include "ZRCallStateManager.h"

#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcCallState, "confclient.callstate")

void ZRStateMachine::addStates(const std::vector<QString>& states)
{
    m_states.insert(m_states.end(), states.begin(), states.end());
}

void ZRStateMachine::addEvents(const std::vector<Event>& events)
{
    m_events.insert(m_events.end(), events.begin(), events.end());
}

const ZRStateMachine::Event* ZRStateMachine::find(const QString& event) const
{
    for (const Event& e : m_events)
        if (e.name == event)
            return &e;
    return nullptr;
}

bool ZRStateMachine::canFireEvent(const QString& event) const
{
    const Event* e = find(event);
    if (!e || !m_active)
        return false;
    return e->sources.empty() || std::find(e->sources.begin(), e->sources.end(), m_current) != e->sources.end();
}

bool ZRStateMachine::fireEvent(const QString& event, QString* error)
{
    const Event* e = find(event);
    if (!e)
    {
        if (error)
            *error = QStringLiteral("no event named %1").arg(event);
        return false;
    }
    if (!canFireEvent(event))
    {
        if (error)
            *error = QStringLiteral("event %1 cannot fire from state %2").arg(event, m_current);
        return false;
    }
    m_current = e->destination;
    return true;
}

void ZRCallStateManager::setUp()
{
    using namespace ZRCallState;
    ZRStateMachine machine;
    machine.addStates({InitialState, IdleState, IncomingState, OutgoingState, WaitingEstablishedState,
                       WaitingAnswerState, RingbackState, EstablishedState, OnTalkingState, ClearCallState,
                       TalkFinishState, ShowResultState, DisconnectedState, EstablishedFailedState, OccurErrorState,
                       InitErrorState});
    machine.setInitialState(InitialState);
    machine.addEvents({
        {InitSucessEvent, {InitialState}, IdleState},
        {InitFailedEvent, {InitialState}, InitErrorState},
        {IncomingCallEvent, {IdleState, ShowResultState}, IncomingState},
        {OutgoingCallEvent, {IdleState}, OutgoingState},
        {WaitingAnswerEvent, {IncomingState}, WaitingAnswerState},
        {EstablishedEvent, {WaitingEstablishedState, RingbackState}, EstablishedState},
        {RingbackEvent, {OutgoingState}, RingbackState},
        {AnswerEvent, {WaitingAnswerState}, WaitingEstablishedState},
        {RejectEvent, {WaitingAnswerState}, ClearCallState},
        {OnTalkingEvent, {EstablishedState, DisconnectedState}, OnTalkingState},
        {ClearCallEvent,
         {IncomingState, OutgoingState, RingbackState, WaitingAnswerState, WaitingEstablishedState,
          EstablishedFailedState, DisconnectedState},
         ClearCallState},
        {FinishEvent,
         {IncomingState, OutgoingState, RingbackState, WaitingAnswerState, WaitingEstablishedState,
          EstablishedFailedState, OnTalkingState, ClearCallState, DisconnectedState, OccurErrorState},
         TalkFinishState},
        {ToIdleEvent, {TalkFinishState, ClearCallState, OccurErrorState, DisconnectedState}, IdleState},
        {DisconnectedEvent, {}, DisconnectedState},
        {EstablishedFailedEvent, {WaitingEstablishedState}, EstablishedFailedState},
        {OccurErrorEvent, {}, OccurErrorState},
    });
    machine.activate();
    m_stateMachine = std::move(machine);
}

bool ZRCallStateManager::fireEvent(const QString& event, const QVariantMap& userInfo)
{
    QString error;
    const bool fired = m_stateMachine.fireEvent(event, &error);
    if (!fired)
        qCInfo(lcCallState).noquote() << QStringLiteral("fireEvent  name:%1 error:%2").arg(event, error);
    // Only the keys of the user info: its values may carry peer text.
    qCInfo(lcCallState).noquote() << QStringLiteral("fireEvent eventName:%1 info:%2")
                                         .arg(event, QStringList(userInfo.keys()).join(QLatin1Char(',')));
    return fired;
}
