// The call state machine as one table: every reachable state against every
// event, accepted or refused, and where an accepted event leads.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ZRCallStateManager.h"

using namespace ZRCallState;

namespace
{
struct Rule
{
    std::set<QString> sources; // empty: any state
    QString destination;
};

const std::map<QString, Rule>& expectedRules()
{
    static const std::map<QString, Rule> rules = {
        {InitSucessEvent, {{InitialState}, IdleState}},
        {InitFailedEvent, {{InitialState}, InitErrorState}},
        {IncomingCallEvent, {{IdleState, ShowResultState}, IncomingState}},
        {OutgoingCallEvent, {{IdleState}, OutgoingState}},
        {WaitingAnswerEvent, {{IncomingState}, WaitingAnswerState}},
        {RingbackEvent, {{OutgoingState}, RingbackState}},
        {AnswerEvent, {{WaitingAnswerState}, WaitingEstablishedState}},
        {RejectEvent, {{WaitingAnswerState}, ClearCallState}},
        {EstablishedEvent, {{WaitingEstablishedState, RingbackState}, EstablishedState}},
        {EstablishedFailedEvent, {{WaitingEstablishedState}, EstablishedFailedState}},
        {OnTalkingEvent, {{EstablishedState, DisconnectedState}, OnTalkingState}},
        {ClearCallEvent,
         {{IncomingState, OutgoingState, RingbackState, WaitingAnswerState, WaitingEstablishedState,
           EstablishedFailedState, DisconnectedState},
          ClearCallState}},
        {FinishEvent,
         {{IncomingState, OutgoingState, RingbackState, WaitingAnswerState, WaitingEstablishedState,
           EstablishedFailedState, OnTalkingState, ClearCallState, DisconnectedState, OccurErrorState},
          TalkFinishState}},
        {ToIdleEvent, {{TalkFinishState, ClearCallState, OccurErrorState, DisconnectedState}, IdleState}},
        {DisconnectedEvent, {{}, DisconnectedState}},
        {OccurErrorEvent, {{}, OccurErrorState}},
    };
    return rules;
}

// A way into each state from a new machine.
const std::map<QString, std::vector<QString>>& pathTo()
{
    static const std::map<QString, std::vector<QString>> paths = {
        {InitialState, {}},
        {IdleState, {InitSucessEvent}},
        {InitErrorState, {InitFailedEvent}},
        {IncomingState, {InitSucessEvent, IncomingCallEvent}},
        {WaitingAnswerState, {InitSucessEvent, IncomingCallEvent, WaitingAnswerEvent}},
        {WaitingEstablishedState, {InitSucessEvent, IncomingCallEvent, WaitingAnswerEvent, AnswerEvent}},
        {EstablishedFailedState,
         {InitSucessEvent, IncomingCallEvent, WaitingAnswerEvent, AnswerEvent, EstablishedFailedEvent}},
        {OutgoingState, {InitSucessEvent, OutgoingCallEvent}},
        {RingbackState, {InitSucessEvent, OutgoingCallEvent, RingbackEvent}},
        {EstablishedState, {InitSucessEvent, OutgoingCallEvent, RingbackEvent, EstablishedEvent}},
        {OnTalkingState, {InitSucessEvent, OutgoingCallEvent, RingbackEvent, EstablishedEvent, OnTalkingEvent}},
        {ClearCallState, {InitSucessEvent, OutgoingCallEvent, ClearCallEvent}},
        {TalkFinishState, {InitSucessEvent, OutgoingCallEvent, FinishEvent}},
        {DisconnectedState, {InitSucessEvent, DisconnectedEvent}},
        {OccurErrorState, {InitSucessEvent, OccurErrorEvent}},
    };
    return paths;
}

void walk(ZRCallStateManager& m, const std::vector<QString>& path)
{
    for (const QString& e : path)
        ASSERT_TRUE(m.fireEvent(e)) << e.toStdString() << " from " << m.description().toStdString();
}
} // namespace

TEST(CallStateMachine, NewMachineStandsInInitialize)
{
    ZRCallStateManager m;
    EXPECT_EQ(m.description(), QStringLiteral("ZRInitializeState"));
    EXPECT_TRUE(m.isEqualState(QStringLiteral("ZRInitializeState")));
    EXPECT_FALSE(m.isEqualState(QStringLiteral("ZRIdleState")));
    EXPECT_FALSE(m.isEqualState(QStringLiteral("InitialState")));
    EXPECT_EQ(m.stateMachine().states().size(), 16u);
    EXPECT_EQ(m.stateMachine().events().size(), 16u);
}

TEST(CallStateMachine, EveryStateAgainstEveryEvent)
{
    for (const auto& [state, path] : pathTo())
    {
        for (const auto& [event, rule] : expectedRules())
        {
            SCOPED_TRACE(state.toStdString() + " x " + event.toStdString());
            ZRCallStateManager m;
            walk(m, path);
            ASSERT_TRUE(m.isEqualState(state));
            const bool expected = rule.sources.empty() || rule.sources.count(state) != 0;
            EXPECT_EQ(m.canFireEvent(event), expected);
            EXPECT_EQ(m.fireEvent(event), expected);
            EXPECT_EQ(m.description(), expected ? rule.destination : state);
        }
    }
}

TEST(CallStateMachine, NoEventLeadsToShowResultAndUnknownEventsAreRefused)
{
    for (const auto& [event, rule] : expectedRules())
        EXPECT_NE(rule.destination, ShowResultState);
    ZRCallStateManager m;
    m.fireEvent(InitSucessEvent);
    EXPECT_FALSE(m.canFireEvent(QStringLiteral("IncomingCallEvent")));
    EXPECT_FALSE(m.fireEvent(QStringLiteral("IncomingCallEvent")));
    EXPECT_TRUE(m.isEqualState(IdleState));
}

TEST(CallStateMachine, NormalCallsRunTheirRoads)
{
    const std::vector<std::vector<QString>> roads = {
        // incoming, answered
        {InitSucessEvent, IncomingCallEvent, WaitingAnswerEvent, AnswerEvent, EstablishedEvent, OnTalkingEvent,
         FinishEvent, ToIdleEvent},
        // outgoing
        {InitSucessEvent, OutgoingCallEvent, RingbackEvent, EstablishedEvent, OnTalkingEvent, FinishEvent,
         ToIdleEvent},
        // rejected
        {InitSucessEvent, IncomingCallEvent, WaitingAnswerEvent, RejectEvent, FinishEvent, ToIdleEvent},
        // placing refused
        {InitSucessEvent, OutgoingCallEvent, ClearCallEvent, ToIdleEvent},
    };
    for (const auto& road : roads)
    {
        ZRCallStateManager m;
        walk(m, road);
        EXPECT_TRUE(m.isEqualState(IdleState));
    }
}
