%% The test peer of the aligned-PER codec: Erlang/OTP's own aligned-PER encoder and
%% decoder (erlc -bper) behind a line protocol on standard input and output.
%%   gen PREFIX TYPE SEED        -> "ok HEX": the encoding of a random value of the type
%%   rt PREFIX TYPE HEX          -> "ok HEX": decode HEX and encode the value again
%%   show PREFIX TYPE HEX        -> "ok TERM": the decoded value, printed on one line
%% Errors answer "err TEXT". PREFIX names the module (H225, H245, H235, H46018, H46019, H4502, ...).
-module(per_peer).
-export([main/0]).

module("H225") -> 'H323-MESSAGES';
module("H245") -> 'MULTIMEDIA-SYSTEM-CONTROL';
module("H235") -> 'H235-SECURITY-MESSAGES';
module("H46018") -> 'SIGNALLING-TRAVERSAL';
module("H46019") -> 'MEDIA-TRAVERSAL';
module("H450MSE") -> 'Manufacturer-specific-service-extension-definition';
module("H450GP") -> 'H225-generic-parameters-definition';
module("H450ADE") -> 'Addressing-Data-Elements';
module("H4502") -> 'Call-Transfer-Operations';
module("H4504") -> 'Call-Hold-Operations'.

main() ->
    ok = io:setopts(standard_io, [binary]),
    logger:set_primary_config(level, none),  % a crash report must not break the line protocol
    %% One type database for the whole session. asn1ct:value/2 starts one per value and
    %% checks the whole module again before each (15-110 ms a value), and it generates in
    %% a process of its own, whose random state the seed below never reached.
    ok = asn1_db:dbstart([]),
    loop().

loop() ->
    case io:get_line(standard_io, "") of
        eof -> halt(0);
        {error, _} -> halt(1);
        Line ->
            Words = string:lexemes(string:trim(binary_to_list(Line)), " "),
            Reply = try handle(Words) catch C:E -> "err " ++ flat(io_lib:format("~p:~P", [C, E, 12])) end,
            io:put_chars(standard_io, [Reply, $\n]),
            loop()
    end.

handle(["gen", P, T, Seed]) ->
    %% Values of the recursive H.245 types can grow without end: give up after a second.
    Self = self(),
    Db = get(asn1_db),
    Pid = spawn(fun() ->
                        put(asn1_db, Db),
                        rand:seed(exsss, {list_to_integer(Seed), 7, 11}),
                        M = module(P), Ty = list_to_atom(T),
                        V = case catch asn1ct_value:from_type(M, Ty) of
                                {error, _} -> Self ! {self(), nogen}, exit(normal);
                                {'EXIT', _} -> Self ! {self(), nogen}, exit(normal);
                                Val -> Val
                            end,
                        {ok, B} = M:encode(Ty, V),
                        %% The generator may break a SIZE constraint, and Erlang's encoder
                        %% does not check every one: keep only values that survive a round trip.
                        case M:decode(Ty, B) of
                            {ok, V} -> Self ! {self(), B};
                            _ -> Self ! {self(), invalid}
                        end
                end),
    receive
        {Pid, invalid} -> "skip generated value breaks a constraint";
        {Pid, nogen} -> "skip no value generated for the type";
        {Pid, B} -> "ok " ++ hex(B)
    after 1000 -> exit(Pid, kill), "skip value generation too slow"
    end;
handle(["rt", P, T, Hex]) ->
    M = module(P), Ty = list_to_atom(T),
    case M:decode(Ty, unhex(Hex)) of
        {ok, V} ->
            case M:encode(Ty, V) of
                {ok, B} -> "ok " ++ hex(B);
                E -> "err encode " ++ flat(io_lib:format("~P", [E, 12]))
            end;
        E -> "err decode " ++ flat(io_lib:format("~P", [E, 12]))
    end;
handle(["show", P, T, Hex]) ->
    M = module(P), Ty = list_to_atom(T),
    case M:decode(Ty, unhex(Hex)) of
        {ok, V} -> "ok " ++ flat(io_lib:format("~w", [V]));
        E -> "err decode " ++ flat(io_lib:format("~P", [E, 12]))
    end;
handle(_) -> "err bad request".

flat(IoList) -> lists:flatten(IoList).
hex(B) -> [io_lib:format("~2.16.0b", [X]) || <<X>> <= B].
unhex(H) -> << <<(list_to_integer([A, C], 16))>> || <<A, C>> <= list_to_binary(H) >>.
