#!/usr/bin/env escript
%% Times Erlang's aligned-PER decode (erlc -bper) of the benchmark's fixtures.
%% usage: erlang_per_decode.escript BEAM_DIR FIXTURE_DIR
%% Prints "name nanoseconds-per-decode same" per message, where same says that
%% the decoded value encodes back to the fixture's octets (so both codecs did
%% the same work on the same PDU). The best of 7 rounds of 2,000 decodes.
main([BeamDir, Fixtures]) ->
    true = code:add_patha(BeamDir),
    Cases = [{"tcs", 'MULTIMEDIA-SYSTEM-CONTROL', 'MultimediaSystemControlMessage'},
             {"setup", 'H323-MESSAGES', 'H323-UserInformation'},
             {"olc", 'MULTIMEDIA-SYSTEM-CONTROL', 'MultimediaSystemControlMessage'}],
    lists:foreach(fun(C) -> time_case(Fixtures, C) end, Cases).

time_case(Fixtures, {Name, Mod, Type}) ->
    {ok, Bin} = file:read_file(filename:join(Fixtures, Name ++ ".aper")),
    {ok, Value} = Mod:decode(Type, Bin),
    {ok, Again} = Mod:encode(Type, Value),
    Same = iolist_to_binary(Again) =:= Bin,
    Rounds = 2000,
    Loop = fun L(0) -> ok; L(K) -> {ok, _} = Mod:decode(Type, Bin), L(K - 1) end,
    Best = lists:min([element(1, timer:tc(fun() -> Loop(Rounds) end)) || _ <- lists:seq(1, 7)]),
    io:format("~s ~.1f ~p~n", [Name, Best * 1000 / Rounds, Same]).
