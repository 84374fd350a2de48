%% H.225.0 callers over Erlang/OTP's aligned-PER codec, for the listener's tests.
%% Commands on standard input, one a line:
%%   call NAME FROM_IP TO_IP PORT silent|alive CRV
%%       connects from FROM_IP to TO_IP:PORT and sends a SETUP (source alias NAME, call
%%       reference CRV). A silent caller sends nothing more; an alive one answers every
%%       STATUS ENQUIRY with a STATUS, as a terminal does.
%%   hangup NAME   closes that caller's connection.
%% Reports, one a line: "connected NAME", "failed NAME WHY", "got NAME TYPE" for each
%% Q.931 message the listener sends (TYPE its name: callProceeding, alerting, connect,
%% statusEnquiry, releaseComplete, other-N) and "closed NAME" when the listener closes.
-module(caller_peer).
-export([main/0]).
-include("H323-MESSAGES.hrl").
-define(PID, {0,0,8,2250,0,7}).

main() ->
    Self = self(),
    spawn_link(fun() -> gk_peer:stdin(Self) end),
    loop(#{}).

out(F, A) -> gk_peer:out(F, A).

loop(Calls) ->
    receive
        stop -> halt(0);
        {cmd, ["call", Name, From, To, Port, Mode, Crv]} ->
            Pid = spawn(fun() -> caller(Name, ip(From), ip(To), list_to_integer(Port),
                                        list_to_atom(Mode), list_to_integer(Crv)) end),
            loop(Calls#{Name => Pid});
        {cmd, ["hangup", Name]} ->
            case maps:find(Name, Calls) of
                {ok, Pid} -> Pid ! hangup;
                error -> ok
            end,
            loop(maps:remove(Name, Calls));
        {cmd, Other} -> out("bad command ~p", [Other]), loop(Calls)
    end.

ip(Text) -> {ok, A} = inet:parse_ipv4_address(Text), A.

caller(Name, From, To, Port, Mode, Crv) ->
    case gen_tcp:connect(To, Port, [binary, {ip, From}, {packet, tpkt}, {active, true}], 5000) of
        {ok, S} ->
            out("connected ~s", [Name]),
            ok = gen_tcp:send(S, setup(Name, Crv)),
            serve(Name, S, Mode, Crv);
        {error, Why} -> out("failed ~s ~p", [Name, Why])
    end.

serve(Name, S, Mode, Crv) ->
    receive
        hangup -> gen_tcp:close(S);
        {tcp, S, <<3, 0, _:16, 8, 2, _:16, Type, _/binary>>} ->
            out("got ~s ~s", [Name, type(Type)]),
            case {Type, Mode} of
                {16#75, alive} -> ok = gen_tcp:send(S, status(Crv));
                _ -> ok
            end,
            serve(Name, S, Mode, Crv);
        {tcp, S, _} -> out("got ~s other-frame", [Name]), serve(Name, S, Mode, Crv);
        {tcp_closed, S} -> out("closed ~s", [Name]);
        {tcp_error, S, _} -> out("closed ~s", [Name])
    end.

type(16#02) -> "callProceeding";
type(16#01) -> "alerting";
type(16#07) -> "connect";
type(16#75) -> "statusEnquiry";
type(16#5a) -> "releaseComplete";
type(16#62) -> "facility";
type(16#7b) -> "information";
type(N) -> "other-" ++ integer_to_list(N).

tpkt(P) -> <<3, 0, (4 + byte_size(P)):16, P/binary>>.

uuie(Body) ->
    Pdu = #'H323-UU-PDU'{'h323-message-body' = Body, h245Tunnelling = false},
    {ok, UU} = 'H323-MESSAGES':encode('H323-UserInformation', #'H323-UserInformation'{'h323-uu-pdu' = Pdu}),
    <<16#7e, (1 + byte_size(UU)):16, 5, UU/binary>>.

callid(Crv) -> <<16#33:96, Crv:32>>.

setup(Name, Crv) ->
    Setup = #'Setup-UUIE'{protocolIdentifier = ?PID,
        sourceAddress = [{'h323-ID', Name}],
        sourceInfo = #'EndpointType'{terminal = #'TerminalInfo'{}, mc = false, undefinedNode = false},
        destinationAddress = [{dialledDigits, "1001"}],
        activeMC = false, conferenceID = <<16#44:96, Crv:32>>, conferenceGoal = {create, 'NULL'},
        callType = {pointToPoint, 'NULL'}, callIdentifier = #'CallIdentifier'{guid = callid(Crv)},
        mediaWaitForConnect = false, canOverlapSend = false, multipleCalls = false, maintainConnection = false},
    Bearer = <<16#04, 3, 16#88, 16#90, 16#a5>>,
    Display = <<16#28, (length(Name)), (list_to_binary(Name))/binary>>,
    tpkt(<<8, 2, Crv:16, 16#05, Bearer/binary, Display/binary, (uuie({setup, Setup}))/binary>>).

%% STATUS from the calling side: cause 30 (response to STATUS ENQUIRY), call state 3
%% (outgoing call proceeding).
status(Crv) ->
    Status = #'Status-UUIE'{protocolIdentifier = ?PID, callIdentifier = #'CallIdentifier'{guid = callid(Crv)}},
    tpkt(<<8, 2, Crv:16, 16#7d, 16#08, 2, 16#80, (16#80 bor 30), 16#14, 1, 3, (uuie({status, Status}))/binary>>).
