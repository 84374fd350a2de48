%% A routing H.225.0 RAS gatekeeper over Erlang/OTP's aligned-PER codec, for the
%% service's end-to-end tests: it confirms discovery and registrations, keeps each
%% endpoint's aliases with its call signalling address, and admits a call to a
%% registered alias with that endpoint's address (calledPartyNotRegistered
%% otherwise). It listens on 127.0.0.1 (a port the system chooses), prints
%% "listening PORT" and one line per request; it ends when standard input closes.
-module(route_gk).
-export([main/0]).
-include("H323-MESSAGES.hrl").
-define(PID, {0,0,8,2250,0,7}).

main() ->
    {ok, S} = gen_udp:open(0, [binary, {ip, {127,0,0,1}}, {active, true}]),
    {ok, Port} = inet:port(S),
    Self = self(),
    spawn_link(fun() -> stdin(Self) end),
    out("listening ~b", [Port]),
    loop(#{sock => S, routes => #{}, next => 1}).

stdin(P) ->
    case io:get_line("") of
        eof -> P ! stop;
        _ -> stdin(P)
    end.

out(F, A) -> io:format(F ++ "~n", A).

alias_text({_, V}) when is_list(V) -> lists:flatten(V);
alias_text({_, V}) when is_binary(V) -> binary_to_list(V);
alias_text(_) -> "".

addr({ipAddress, #'TransportAddress_ipAddress'{ip = <<A,B,C,D>>, port = P}}) ->
    io_lib:format("~b.~b.~b.~b:~b", [A, B, C, D, P]);
addr(_) -> "none".

loop(St = #{sock := S}) ->
    receive
        stop -> halt(0);
        {udp, S, Addr, Port, Bin} ->
            case 'H323-MESSAGES':decode('RasMessage', Bin) of
                {ok, M} -> loop(handle(M, St, {Addr, Port}));
                Err -> out("undecodable ~p", [Err]), loop(St)
            end
    end.

send(#{sock := S}, {Addr, Port}, M) ->
    {ok, B} = 'H323-MESSAGES':encode('RasMessage', M),
    ok = gen_udp:send(S, Addr, Port, B).

handle({gatekeeperRequest, R}, St, From) ->
    {ok, Port} = inet:port(maps:get(sock, St)),
    send(St, From, {gatekeeperConfirm, #'GatekeeperConfirm'{requestSeqNum = R#'GatekeeperRequest'.requestSeqNum,
        protocolIdentifier = ?PID, gatekeeperIdentifier = "gk1",
        rasAddress = {ipAddress, #'TransportAddress_ipAddress'{ip = <<127,0,0,1>>, port = Port}}}}),
    out("gcf", []),
    St;
handle({registrationRequest, R}, St = #{routes := Routes, next := N}, From) ->
    Signal = case R#'RegistrationRequest'.callSignalAddress of [A | _] -> A; _ -> none end,
    Aliases = case R#'RegistrationRequest'.terminalAlias of L when is_list(L) -> [alias_text(X) || X <- L]; _ -> [] end,
    Ep = "ep" ++ integer_to_list(N),
    send(St, From, {registrationConfirm, #'RegistrationConfirm'{requestSeqNum = R#'RegistrationRequest'.requestSeqNum,
        protocolIdentifier = ?PID, callSignalAddress = [], gatekeeperIdentifier = "gk1", endpointIdentifier = Ep,
        timeToLive = 60, willRespondToIRR = false, maintainConnection = false}}),
    out("registered ~s ~s", [string:join(Aliases, ","), addr(Signal)]),
    St#{routes => lists:foldl(fun(Al, M) -> M#{Al => Signal} end, Routes, Aliases), next => N + 1};
handle({unregistrationRequest, R}, St = #{routes := Routes}, From) ->
    send(St, From, {unregistrationConfirm, #'UnregistrationConfirm'{
        requestSeqNum = R#'UnregistrationRequest'.requestSeqNum}}),
    Signal = case R#'UnregistrationRequest'.callSignalAddress of [A | _] -> A; _ -> none end,
    out("unregistered ~s", [addr(Signal)]),
    St#{routes => maps:filter(fun(_, V) -> V =/= Signal end, Routes)};
handle({admissionRequest, R}, St = #{routes := Routes}, From) ->
    Seq = R#'AdmissionRequest'.requestSeqNum,
    Wanted = case R#'AdmissionRequest'.destinationInfo of L when is_list(L) -> [alias_text(X) || X <- L]; _ -> [] end,
    case [maps:get(W, Routes) || W <- Wanted, maps:is_key(W, Routes)] of
        [Dest | _] ->
            out("arq ~s -> ~s", [string:join(Wanted, ","), addr(Dest)]),
            send(St, From, {admissionConfirm, #'AdmissionConfirm'{requestSeqNum = Seq,
                bandWidth = R#'AdmissionRequest'.bandWidth, callModel = {direct, 'NULL'},
                destCallSignalAddress = Dest, willRespondToIRR = false,
                uuiesRequested = #'UUIEsRequested'{setup = false, callProceeding = false, connect = false,
                    alerting = false, information = false, releaseComplete = false, facility = false,
                    progress = false, empty = false, status = false, statusInquiry = false,
                    setupAcknowledge = false, notify = false}}});
        [] ->
            out("arq ~s -> none", [string:join(Wanted, ",")]),
            send(St, From, {admissionReject, #'AdmissionReject'{requestSeqNum = Seq,
                rejectReason = {calledPartyNotRegistered, 'NULL'}}})
    end,
    St;
handle({disengageRequest, R}, St, From) ->
    send(St, From, {disengageConfirm, #'DisengageConfirm'{requestSeqNum = R#'DisengageRequest'.requestSeqNum}}),
    St;
handle({Other, _}, St, _) -> out("ignored ~p", [Other]), St.
