#pragma once
// The user interface's view of the one current call: sixteen named states,
// moved by sixteen named events. An event fired from a state outside its
// sources is refused, logged, and leaves the state where it was. Main thread
// only; no state has actions, everything that happens lives in the handlers.
#include <QString>
#include <QVariantMap>

#include <vector>

namespace ZRCallState
{
// States, in the order the machine adds them.
inline const QString InitialState = QStringLiteral("ZRInitializeState");
inline const QString IdleState = QStringLiteral("ZRIdleState");
inline const QString IncomingState = QStringLiteral("ZRIncomingCallState");
inline const QString OutgoingState = QStringLiteral("ZROutgoingCallState");
inline const QString WaitingEstablishedState = QStringLiteral("ZRWaitingEstablishedState");
inline const QString WaitingAnswerState = QStringLiteral("ZRWaitingAnswerState");
inline const QString RingbackState = QStringLiteral("ZRRingbackState");
inline const QString EstablishedState = QStringLiteral("ZRTalkEstablishedState");
inline const QString OnTalkingState = QStringLiteral("ZROnTalkingState");
inline const QString ClearCallState = QStringLiteral("ZRClearCallState");
inline const QString TalkFinishState = QStringLiteral("ZRTalkFinishState");
inline const QString ShowResultState = QStringLiteral("ZRShowCallResultState");
inline const QString DisconnectedState = QStringLiteral("ZRDisconnectedState");
inline const QString EstablishedFailedState = QStringLiteral("ZREstablishedFailedState");
inline const QString OccurErrorState = QStringLiteral("ZROccurErrorState");
inline const QString InitErrorState = QStringLiteral("ZRInitErrorState");

// Events.
inline const QString InitSucessEvent = QStringLiteral("ZRInitSucessEvent");
inline const QString InitFailedEvent = QStringLiteral("ZRInitFailedEvent");
inline const QString IncomingCallEvent = QStringLiteral("ZRIncomingCallEvent");
inline const QString OutgoingCallEvent = QStringLiteral("ZROutgoingCallEvent");
inline const QString WaitingAnswerEvent = QStringLiteral("ZRWaitingAnswerEvent");
inline const QString RingbackEvent = QStringLiteral("ZRRingbackEvent");
inline const QString AnswerEvent = QStringLiteral("ZRAnswerCallEvent");
inline const QString RejectEvent = QStringLiteral("ZRRejectCallEvent");
inline const QString EstablishedEvent = QStringLiteral("ZREstablishedEvent");
inline const QString EstablishedFailedEvent = QStringLiteral("ZREstablishedFailedEvent");
inline const QString OnTalkingEvent = QStringLiteral("ZROnTalkingEvent");
inline const QString ClearCallEvent = QStringLiteral("ZRClearCallEvent");
inline const QString FinishEvent = QStringLiteral("ZRFinishEvent");
inline const QString ToIdleEvent = QStringLiteral("ZRToIdleEvent");
inline const QString DisconnectedEvent = QStringLiteral("ZRDisconnectedEvent");
inline const QString OccurErrorEvent = QStringLiteral("ZROccurErrorEvent");
} // namespace ZRCallState

// A small state machine: states and events by name; an event with no source
// list fires from every state.
class ZRStateMachine
{
public:
    struct Event
    {
        QString name;
        std::vector<QString> sources; // empty: any state
        QString destination;
    };

    void addStates(const std::vector<QString>& states);
    void addEvents(const std::vector<Event>& events);
    void setInitialState(const QString& state) { m_initial = state; }
    void activate() { m_current = m_initial; m_active = true; }
    bool isActive() const { return m_active; }

    bool canFireEvent(const QString& event) const;
    // False with *error set when the event is unknown or may not fire now.
    bool fireEvent(const QString& event, QString* error);
    const QString& currentStateName() const { return m_current; }
    const std::vector<QString>& states() const { return m_states; }
    const std::vector<Event>& events() const { return m_events; }

private:
    const Event* find(const QString& event) const;

    std::vector<QString> m_states;
    std::vector<Event> m_events;
    QString m_initial;
    QString m_current;
    bool m_active = false;
};

class ZRCallStateManager
{
public:
    ZRCallStateManager() { setUp(); }

    void setUp();
    bool canFireEvent(const QString& event) const { return m_stateMachine.canFireEvent(event); }
    bool fireEvent(const QString& event, const QVariantMap& userInfo = {});
    bool isEqualState(const QString& state) const { return m_stateMachine.currentStateName() == state; }
    QString description() const { return m_stateMachine.currentStateName(); }

    const ZRStateMachine& stateMachine() const { return m_stateMachine; }
    void setStateMachine(ZRStateMachine machine) { m_stateMachine = std::move(machine); }

private:
    ZRStateMachine m_stateMachine;
};
