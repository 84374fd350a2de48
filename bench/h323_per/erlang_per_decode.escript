#!/usr/bin/env escript
%% Times Erlang's aligned-PER decode (erlc -bper) of the benchmark's fixtures.
%% usage: erlang_per_decode.escript BEAM_DIR FIXTURE_DIR [ROUNDS]
%% Prints "name nanoseconds-per-decode same" per message, where same says that
%% the decoded value encodes back to the fixture's octets (so both codecs did
%% the same work on the same PDU). The best of ROUNDS (default 7) rounds of
%% about 50 ms of wall time each, as bench_h323_per's repetitions are timed.
%% Compiled, not interpreted: escript's default interpreter would add about
%% 3 us of its own to every decode of the loop below.
-mode(compile).

main([BeamDir, Fixtures]) -> main([BeamDir, Fixtures, "7"]);
main([BeamDir, Fixtures, Rounds]) ->
    true = code:add_patha(BeamDir),
    Cases = [{"tcs", 'MULTIMEDIA-SYSTEM-CONTROL', 'MultimediaSystemControlMessage'},
             {"setup", 'H323-MESSAGES', 'H323-UserInformation'},
             {"olc", 'MULTIMEDIA-SYSTEM-CONTROL', 'MultimediaSystemControlMessage'}],
    lists:foreach(fun(C) -> time_case(Fixtures, list_to_integer(Rounds), C) end, Cases).

loop(_Mod, _Type, _Bin, 0) -> ok;
loop(Mod, Type, Bin, K) ->
    {ok, _} = Mod:decode(Type, Bin),
    loop(Mod, Type, Bin, K - 1).

time_case(Fixtures, Rounds, {Name, Mod, Type}) ->
    {ok, Bin} = file:read_file(filename:join(Fixtures, Name ++ ".aper")),
    {ok, Value} = Mod:decode(Type, Bin),
    {ok, Again} = Mod:encode(Type, Value),
    Same = iolist_to_binary(Again) =:= Bin,
    %% Warm up and size the rounds: as many decodes as take about 50 ms.
    {Probe, ok} = timer:tc(fun() -> loop(Mod, Type, Bin, 2000) end),
    N = max(1000, 50000 * 2000 div max(1, Probe)),
    Best = lists:min([element(1, timer:tc(fun() -> loop(Mod, Type, Bin, N) end)) || _ <- lists:seq(1, Rounds)]),
    io:format("~s ~.1f ~p~n", [Name, Best * 1000 / N, Same]).
