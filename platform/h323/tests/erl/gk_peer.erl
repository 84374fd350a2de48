%% A scripted H.225.0 RAS gatekeeper over Erlang/OTP's aligned-PER codec, for the
%% gatekeeper-client tests. It listens on 127.0.0.1 (a port the system chooses), prints
%% "listening PORT", then reports every datagram as "rx|tx KIND SEQ HEX" and takes
%% commands on standard input:
%%   answer KIND HOW   KIND grq|rrq|urq|arq|drq, HOW confirm|reject|silent|rip|unspecified
%%                     (rip: RequestInProgress first, then confirm; unspecified: a GCF whose
%%                     RAS address is 0.0.0.0:1719)
%%   ttl SECONDS       timeToLive of the next RCFs
%%   auth PASSWORD     from now on RRQ, ARQ, URQ and DRQ must carry a password hash token
%%                     (cryptoEPPwdHash: MD5 over the encoded ClearToken of the token's alias,
%%                     time and this password); each check is reported as "auth KIND ok|missing|bad
%%                     ALIAS", and an RRQ or ARQ without a good token is rejected (securityDenial)
%%   brq BANDWIDTH CONFHEX   send a BandwidthRequest to the last client
%%   irq               send an InfoRequest to the last client
%%   urq               send an UnregistrationRequest to the last client
%% Admission and disengage requests are also reported as "admission|disengage answerCall|
%% answeredCall BOOL conf HEX call HEX crv N" (the call's identifiers).
%% Registered aliases are remembered with the endpoint's call-signalling address: an ARQ
%% naming one is confirmed with that address (else 127.0.0.1:1720).
-module(gk_peer).
-export([main/0]).
%% The standard-input reader and the line writer, which caller_peer uses too.
-export([stdin/1, out/2]).
-include("H323-MESSAGES.hrl").
-define(PID, {0,0,8,2250,0,7}).

main() ->
    {ok, S} = gen_udp:open(0, [binary, {ip, {127,0,0,1}}, {active, true}]),
    {ok, Port} = inet:port(S),
    Self = self(),
    spawn_link(fun() -> stdin(Self) end),
    out("listening ~b", [Port]),
    loop(#{sock => S, client => undefined, ttl => 60, seq => 1000, conf => <<0:128>>}).

stdin(P) ->
    case io:get_line("") of
        eof -> P ! stop;
        L -> P ! {cmd, string:lexemes(string:trim(L), " ")}, stdin(P)
    end.

out(F, A) -> io:format(F ++ "~n", A).
hex(B) -> [io_lib:format("~2.16.0b", [X]) || <<X>> <= B].
unhex(H) -> << <<(list_to_integer([A, C], 16))>> || <<A, C>> <= list_to_binary(H) >>.
ip(Port) -> {ipAddress, #'TransportAddress_ipAddress'{ip = <<127,0,0,1>>, port = Port}}.
how(St, K) -> maps:get({answer, K}, St, "confirm").

loop(St = #{sock := S}) ->
    receive
        stop -> halt(0);
        {cmd, ["answer", K, H]} -> out("ok", []), loop(St#{{answer, K} => H});
        {cmd, ["ttl", T]} -> out("ok", []), loop(St#{ttl => list_to_integer(T)});
        {cmd, ["auth", Pwd]} -> out("ok", []), loop(St#{auth => Pwd});
        {cmd, ["brq", Bw, Conf]} ->
            Seq = maps:get(seq, St),
            send(St, {bandwidthRequest, #'BandwidthRequest'{requestSeqNum = Seq, endpointIdentifier = "ep1",
                conferenceID = unhex(Conf), callReferenceValue = 1, bandWidth = list_to_integer(Bw),
                callIdentifier = #'CallIdentifier'{guid = <<0:128>>}, answeredCall = false}}),
            loop(St#{seq => Seq + 1});
        {cmd, ["irq"]} ->
            Seq = maps:get(seq, St),
            send(St, {infoRequest, #'InfoRequest'{requestSeqNum = Seq, callReferenceValue = 0,
                                                 callIdentifier = #'CallIdentifier'{guid = <<0:128>>}}}),
            loop(St#{seq => Seq + 1});
        {cmd, ["urq"]} ->
            Seq = maps:get(seq, St),
            send(St, {unregistrationRequest, #'UnregistrationRequest'{requestSeqNum = Seq,
                                                                     callSignalAddress = [ip(1720)],
                                                                     endpointIdentifier = "ep1"}}),
            loop(St#{seq => Seq + 1});
        {cmd, Other} -> out("err ~p", [Other]), loop(St);
        {udp, S, Addr, Port, Bin} ->
            St1 = St#{client => {Addr, Port}},
            case 'H323-MESSAGES':decode('RasMessage', Bin) of
                {ok, {Kind, R} = M} ->
                    out("rx ~s ~w ~s", [Kind, element(2, R), hex(Bin)]),
                    case auth(M, St1) of
                        denied -> loop(deny(M, St1));
                        _ -> loop(handle(M, St1))
                    end;
                Err -> out("rx undecodable ~p", [Err]), loop(St1)
            end
    end.

send(#{sock := S, client := {Addr, Port}}, {Kind, R} = M) ->
    {ok, B} = 'H323-MESSAGES':encode('RasMessage', M),
    out("tx ~s ~b ~s", [Kind, element(2, R), hex(B)]),
    ok = gen_udp:send(S, Addr, Port, B).

handle({gatekeeperRequest, R}, St) ->
    Seq = R#'GatekeeperRequest'.requestSeqNum,
    {ok, Port} = inet:port(maps:get(sock, St)),
    case how(St, "grq") of
        "reject" -> send(St, {gatekeeperReject, #'GatekeeperReject'{requestSeqNum = Seq, protocolIdentifier = ?PID,
                        rejectReason = {resourceUnavailable, 'NULL'}}});
        "silent" -> ok;
        H ->
            Ras = case H of
                      "unspecified" -> {ipAddress, #'TransportAddress_ipAddress'{ip = <<0,0,0,0>>, port = 1719}};
                      _ -> ip(Port)
                  end,
            send(St, {gatekeeperConfirm, #'GatekeeperConfirm'{requestSeqNum = Seq, protocolIdentifier = ?PID,
                        gatekeeperIdentifier = "gk1", rasAddress = Ras}})
    end,
    St;
handle({registrationRequest, R}, St) ->
    Seq = R#'RegistrationRequest'.requestSeqNum,
    case how(St, "rrq") of
        "reject" -> send(St, {registrationReject, #'RegistrationReject'{requestSeqNum = Seq, protocolIdentifier = ?PID,
                        rejectReason = {duplicateAlias, []}}}),
                    St;
        "silent" -> St;
        H ->
            H =:= "rip" andalso send(St, {requestInProgress, #'RequestInProgress'{requestSeqNum = Seq, delay = 1500}}),
            send(St, {registrationConfirm, #'RegistrationConfirm'{requestSeqNum = Seq, protocolIdentifier = ?PID,
                        callSignalAddress = [ip(1720)], gatekeeperIdentifier = "gk1", endpointIdentifier = "ep1",
                        timeToLive = maps:get(ttl, St), willRespondToIRR = false, maintainConnection = false}}),
            remember(R, St)
    end;
handle({unregistrationRequest, R}, St) ->
    Seq = R#'UnregistrationRequest'.requestSeqNum,
    case how(St, "urq") of
        "reject" -> send(St, {unregistrationReject, #'UnregistrationReject'{requestSeqNum = Seq,
                        rejectReason = {notCurrentlyRegistered, 'NULL'}}});
        "silent" -> ok;
        _ -> send(St, {unregistrationConfirm, #'UnregistrationConfirm'{requestSeqNum = Seq}})
    end,
    St;
handle({admissionRequest, R}, St) ->
    Seq = R#'AdmissionRequest'.requestSeqNum,
    Dest = case R#'AdmissionRequest'.destCallSignalAddress of
               {ipAddress, #'TransportAddress_ipAddress'{ip = <<A,B,C,D>>, port = P}} ->
                   io_lib:format("~b.~b.~b.~b:~b", [A, B, C, D, P]);
               _ -> "none"
           end,
    out("arq bandWidth ~b answerCall ~p dest ~s", [R#'AdmissionRequest'.bandWidth, R#'AdmissionRequest'.answerCall, Dest]),
    out("admission answerCall ~p conf ~s call ~s crv ~b", [R#'AdmissionRequest'.answerCall,
        hex(R#'AdmissionRequest'.conferenceID), hex((R#'AdmissionRequest'.callIdentifier)#'CallIdentifier'.guid),
        R#'AdmissionRequest'.callReferenceValue]),
    case how(St, "arq") of
        "reject" -> send(St, {admissionReject, #'AdmissionReject'{requestSeqNum = Seq,
                        rejectReason = {requestDenied, 'NULL'}}});
        "silent" -> ok;
        _ -> send(St, {admissionConfirm, #'AdmissionConfirm'{requestSeqNum = Seq,
                        bandWidth = R#'AdmissionRequest'.bandWidth, callModel = {direct, 'NULL'},
                        destCallSignalAddress = route(R#'AdmissionRequest'.destinationInfo, St),
                        willRespondToIRR = false,
                        uuiesRequested = #'UUIEsRequested'{setup = false, callProceeding = false, connect = false,
                            alerting = false, information = false, releaseComplete = false, facility = false,
                            progress = false, empty = false, status = false, statusInquiry = false,
                            setupAcknowledge = false, notify = false}}})
    end,
    St;
handle({disengageRequest, R}, St) ->
    Seq = R#'DisengageRequest'.requestSeqNum,
    out("disengage answeredCall ~p conf ~s call ~s crv ~b", [R#'DisengageRequest'.answeredCall,
        hex(R#'DisengageRequest'.conferenceID), hex((R#'DisengageRequest'.callIdentifier)#'CallIdentifier'.guid),
        R#'DisengageRequest'.callReferenceValue]),
    case how(St, "drq") of
        "silent" -> ok;
        _ -> send(St, {disengageConfirm, #'DisengageConfirm'{requestSeqNum = Seq}})
    end,
    St;
handle({_Other, _}, St) -> St.

%% The password hash token of a request that needs one: none (no password set or a kind
%% without tokens), ok, or denied (reported either way).
auth({Kind, R}, St) ->
    Tokens = case Kind of
                 registrationRequest -> R#'RegistrationRequest'.cryptoTokens;
                 admissionRequest -> R#'AdmissionRequest'.cryptoTokens;
                 unregistrationRequest -> R#'UnregistrationRequest'.cryptoTokens;
                 disengageRequest -> R#'DisengageRequest'.cryptoTokens;
                 _ -> skip
             end,
    case {maps:get(auth, St, undefined), Tokens} of
        {undefined, _} -> none;
        {_, skip} -> none;
        {Pwd, _} ->
            Hashes = [T || {cryptoEPPwdHash, T} <- case Tokens of asn1_NOVALUE -> []; L -> L end],
            {Result, Alias} =
                case Hashes of
                    [] -> {missing, ""};
                    [#'CryptoH323Token_cryptoEPPwdHash'{alias = {_, A}, timeStamp = Ts,
                        token = #'CryptoH323Token_cryptoEPPwdHash_token'{hash = Hash}} | _] ->
                        %% The ClearToken the hash is made over (its record, by position).
                        Clear = {'ClearToken', {0,0,8,235,0,1,1}, Ts, Pwd, asn1_NOVALUE, asn1_NOVALUE,
                                 asn1_NOVALUE, asn1_NOVALUE, A, asn1_NOVALUE, asn1_NOVALUE, asn1_NOVALUE,
                                 asn1_NOVALUE, asn1_NOVALUE},
                        {ok, Enc} = 'H235-SECURITY-MESSAGES':encode('ClearToken', Clear),
                        {case erlang:md5(Enc) =:= Hash of true -> ok; false -> bad end, A}
                end,
            out("auth ~s ~s ~s", [Kind, Result, Alias]),
            case Result of ok -> ok; _ -> denied end
    end.

deny({registrationRequest, R}, St) ->
    send(St, {registrationReject, #'RegistrationReject'{requestSeqNum = R#'RegistrationRequest'.requestSeqNum,
        protocolIdentifier = ?PID, rejectReason = {securityDenial, 'NULL'}}}),
    St;
deny({admissionRequest, R}, St) ->
    send(St, {admissionReject, #'AdmissionReject'{requestSeqNum = R#'AdmissionRequest'.requestSeqNum,
        rejectReason = {securityDenial, 'NULL'}}}),
    St;
deny(M, St) -> handle(M, St).

remember(R, St) ->
    case {R#'RegistrationRequest'.terminalAlias, R#'RegistrationRequest'.callSignalAddress} of
        {Aliases, [Address | _]} when is_list(Aliases) ->
            Regs = lists:foldl(fun(A, M) -> M#{A => Address} end, maps:get(regs, St, #{}), Aliases),
            St#{regs => Regs};
        _ -> St
    end.

route([Alias | _], St) -> maps:get(Alias, maps:get(regs, St, #{}), ip(1720));
route(_, _) -> ip(1720).
