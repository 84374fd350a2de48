#!/usr/bin/env escript
%% -*- erlang -*-
%%! -noshell
%% Writes the aligned-PER type tables of the H.323 stack from the .asn1db files that
%% Erlang/OTP's ASN.1 compiler leaves after `erlc -bper Module.asn` (its checked types with
%% their PER-visible constraints).
%%
%%   gen_per_tables.escript OUT_DIR Prefix=Module.asn1db ...
%%
%% writes OUT_DIR/per_types.h (one TypeId per named type, PREFIX_TypeName) and
%% OUT_DIR/per_tables.cpp (the descriptors the runtime in src/per.cpp walks).
-mode(compile).

main([OutDir | Specs]) ->
    Mods = [begin
                [Prefix, File] = string:split(S, "="),
                {ok, Tab} = ets:file2tab(File),
                Mod = list_to_atom(filename:basename(File, ".asn1db")),
                {Mod, Prefix, Tab}
            end || S <- Specs],
    put(mods, Mods),
    put(types, []), put(ntypes, 0),
    put(fields, []), put(nfields, 0),
    put(enums, []), put(nenums, 0),
    put(alpha, []), put(nalpha, 0),
    put(named, []),
    %% Every named type of every module, in name order so the output is stable.
    lists:foreach(
      fun({Mod, Prefix, Tab}) ->
              Names = lists:sort([N || {N, {typedef, _, _, N, {type, _, _, _, _, _}}} <- ets:tab2list(Tab),
                                          not lists:member(N, ['EXTERNAL', 'EMBEDDED PDV', 'CHARACTER STRING'])]),
              lists:foreach(fun(N) ->
                                    Id = typedef_index(Mod, N),
                                    put(named, [{Prefix ++ "_" ++ cname(N), Id} | get(named)])
                            end, Names)
      end, Mods),
    write(OutDir).

cname(A) -> [case C of $- -> $_; $. -> $_; _ -> C end || C <- atom_to_list(A)].

tab(Mod) ->
    case lists:keyfind(Mod, 1, get(mods)) of
        {Mod, _, Tab} -> Tab;
        false -> error({module_not_given, Mod})
    end.

prefix(Mod) -> {Mod, P, _} = lists:keyfind(Mod, 1, get(mods)), P.

%% The index of a named type, made on first use (a placeholder row first, so that
%% recursive types such as H.245's terminate).
typedef_index(Mod, Name) ->
    case get({td, Mod, Name}) of
        undefined ->
            [{Name, {typedef, _, _, Name, Type}}] = ets:lookup(tab(Mod), Name),
            Id = reserve(),
            put({td, Mod, Name}, Id),
            fill(Id, prefix(Mod) ++ "." ++ atom_to_list(Name), Mod, Type, []),
            Id;
        Id -> Id
    end.

reserve() ->
    N = get(ntypes), put(ntypes, N + 1), put({row, N}, pending), N.

new_type(Name, Mod, Type, ExtraCs) ->
    Id = reserve(), fill(Id, Name, Mod, Type, ExtraCs), Id.

%% Follow references to the defining type, collecting constraints on the way.
resolve(_Mod, {type, _, {'Externaltypereference', _, M2, N2}, Cs, _, _}, Acc) ->
    [{N2, {typedef, _, _, N2, T2}}] = ets:lookup(tab(M2), N2),
    resolve(M2, T2, Cs ++ Acc);
resolve(Mod, {type, _, Def, Cs, _, _}, Acc) -> {Mod, Def, Cs ++ Acc}.

fill(Id, Name, Mod0, Type, ExtraCs) ->
    {Mod, Def, Cs} = resolve(Mod0, Type, ExtraCs),
    Row = row(Name, Mod, Def, Cs),
    put({row, Id}, Row).

%% A component's type: a named type without constraints of its own shares that type's row.
component_type(_Mod, {type, _, {'Externaltypereference', _, M2, N2}, [], _, _}, _Name) ->
    typedef_index(M2, N2);
component_type(Mod, Type, Name) -> new_type(Name, Mod, Type, []).

row(Name, _Mod, 'NULL', _) -> #{name => Name, kind => "Null"};
row(Name, _Mod, 'BOOLEAN', _) -> #{name => Name, kind => "Boolean"};
row(Name, _Mod, 'INTEGER', Cs) -> int_row(Name, Cs);
row(Name, _Mod, {'INTEGER', _Named}, Cs) -> int_row(Name, Cs);
row(Name, _Mod, {'ENUMERATED', Items}, _) ->
    {Root, Ext, Extensible} = case Items of
                                  {R, E} -> {R, E, true};
                                  L when is_list(L) -> {L, [], false}
                              end,
    %% The index of a root item is its rank among the root values.
    Sorted = lists:keysort(2, [norm_named(I) || I <- Root]),
    ExtN = [norm_named(I) || I <- Ext],
    First = add_enums(Sorted ++ ExtN),
    #{name => Name, kind => "Enumerated", ext => Extensible, first => First,
      root => length(Sorted), extc => length(ExtN)};
row(Name, _Mod, {'BIT STRING', _Named}, Cs) -> size_row(Name, "BitString", Cs);
row(Name, _Mod, 'OCTET STRING', Cs) -> size_row(Name, "OctetString", Cs);
row(Name, _Mod, 'GeneralString', _Cs) -> #{name => Name, kind => "OctetString", charset => "General"};
row(Name, _Mod, 'OBJECT IDENTIFIER', _) -> #{name => Name, kind => "ObjectId"};
row(Name, _Mod, S, Cs) when S =:= 'IA5String'; S =:= 'NumericString'; S =:= 'PrintableString';
                            S =:= 'VisibleString'; S =:= 'BMPString' ->
    R = size_row(Name, "CharString", Cs),
    Alpha = case alphabet(Cs) of
                none -> #{};
                Chars -> #{first => add_alpha(Chars), alphalen => length(Chars)}
            end,
    maps:merge(R#{charset => charset(S)}, Alpha);
row(Name, Mod, {'SEQUENCE', _, _, _, Comps}, _) ->
    {Root, Ext, Extensible} = split_comps(Comps),
    Ids = [field(Name, Mod, C, false) || C <- Root] ++ [field(Name, Mod, C, true) || C <- Ext],
    First = add_fields(Ids),
    #{name => Name, kind => "Sequence", ext => Extensible, first => First,
      root => length(Root), extc => length(Ext)};
row(Name, Mod, {'CHOICE', Comps}, _) ->
    {Root, Ext, Extensible} = split_comps(Comps),
    Ids = [field(Name, Mod, C, false) || C <- Root] ++ [field(Name, Mod, C, true) || C <- Ext],
    First = add_fields(Ids),
    #{name => Name, kind => "Choice", ext => Extensible, first => First,
      root => length(Root), extc => length(Ext)};
row(Name, Mod, {SeqOf, Elem}, Cs) when SeqOf =:= 'SEQUENCE OF'; SeqOf =:= 'SET OF' ->
    R = size_row(Name, "SequenceOf", Cs),
    E = component_type(Mod, Elem, Name ++ ".item"),
    R#{elem => E};
row(Name, _Mod, {'ObjectClassFieldType', _, _, _, _}, Cs) ->
    %% An open type; a constraint naming a type says what it carries.
    case [{M, N} || {'Externaltypereference', _, M, N} <- Cs] of
        [{M, N}] -> #{name => Name, kind => "OpenType", elem => typedef_index(M, N)};
        [] -> #{name => Name, kind => "OpenType"}
    end;
row(Name, _Mod, 'ASN1_OPEN_TYPE', _) -> #{name => Name, kind => "OpenType"};
row(Name, _Mod, Def, _) -> error({unsupported_type, Name, Def}).

norm_named({'NamedNumber', N, V}) -> {N, V};
norm_named({N, V}) when is_atom(N) -> {N, V}.

split_comps(L) when is_list(L) -> {L, [], false};
split_comps({R, E}) -> {R, check_ext(E), true};
split_comps({R1, E, R2}) -> {R1 ++ R2, check_ext(E), true}.

check_ext(E) ->
    lists:foreach(fun({'ComponentType', _, _, _, _, _, _}) -> ok;
                     (X) -> error({extension_groups_unsupported, X}) end, E),
    E.

field(Parent, Mod, {'ComponentType', _, FName, Type, Prop, _, _}, IsExt) ->
    TId = component_type(Mod, Type, Parent ++ "." ++ atom_to_list(FName)),
    Opt = case Prop of
              mandatory -> false;
              'OPTIONAL' -> true;
              {'DEFAULT', _} -> true
          end,
    {FName, TId, Opt, IsExt}.

int_row(Name, Cs) ->
    case asn1ct_imm:effective_constraint(integer, Cs) of
        [] -> #{name => Name, kind => "Integer"};
        [{'ValueRange', {Lb, Ub}}] -> bounds(#{name => Name, kind => "Integer"}, Lb, Ub);
        [{'SingleValue', V}] when is_integer(V) -> bounds(#{name => Name, kind => "Integer"}, V, V);
        [{{'ValueRange', {Lb, Ub}}, _}] -> (bounds(#{name => Name, kind => "Integer"}, Lb, Ub))#{ext => true};
        [{{'SingleValue', V}, _}] -> (bounds(#{name => Name, kind => "Integer"}, V, V))#{ext => true};
        Other -> error({unsupported_integer_constraint, Name, Other})
    end.

bounds(R, Lb, Ub) ->
    R1 = case is_integer(Lb) of true -> R#{lb => Lb}; false -> R end,
    case is_integer(Ub) of true -> R1#{ub => Ub}; false -> R1 end.

size_row(Name, Kind, Cs) ->
    R = #{name => Name, kind => Kind},
    case asn1ct_imm:effective_constraint(bitstring, Cs) of
        no -> R;
        N when is_integer(N) -> R#{lb => N, ub => N};
        {Lb, Ub} when is_integer(Lb) -> bounds(R, Lb, Ub);
        {{Lb, Ub}, _} -> (bounds(R, Lb, Ub))#{ext => true};
        {N, _} when is_integer(N) -> R#{lb => N, ub => N, ext => true};
        Other -> error({unsupported_size_constraint, Name, Other})
    end.

%% The PER-visible permitted alphabet (a FROM constraint that is not extensible).
alphabet(Cs) ->
    case [A || {'PermittedAlphabet', A} <- Cs] of
        [] -> none;
        [A] -> lists:usort(alpha_chars(A))
    end.

alpha_chars({'SingleValue', S}) when is_list(S) -> S;
alpha_chars({'ValueRange', {A, B}}) -> lists:seq(ch(A), ch(B));
alpha_chars({union, L}) -> lists:append([alpha_chars(X) || X <- L]);
alpha_chars(X) -> error({unsupported_alphabet, X}).

ch([C]) -> C;
ch(C) when is_integer(C) -> C.

charset('IA5String') -> "IA5";
charset('NumericString') -> "Numeric";
charset('PrintableString') -> "Printable";
charset('VisibleString') -> "Visible";
charset('BMPString') -> "BMP".

add_fields(Fs) ->
    First = get(nfields),
    put(fields, lists:reverse(Fs) ++ get(fields)),
    put(nfields, First + length(Fs)),
    First.

add_enums(Es) ->
    First = get(nenums),
    put(enums, lists:reverse(Es) ++ get(enums)),
    put(nenums, First + length(Es)),
    First.

add_alpha(Chars) ->
    First = get(nalpha),
    put(alpha, lists:reverse(Chars) ++ get(alpha)),
    put(nalpha, First + length(Chars)),
    First.

%% ---- output ----

write(Dir) ->
    N = get(ntypes),
    Rows = [get({row, I}) || I <- lists:seq(0, N - 1)],
    Named = lists:sort(get(named)),
    H = ["// Generated by tools/gen_per_tables.escript from the ASN.1 modules in asn1/. Do not edit.\n",
         "#pragma once\n\n#include <cstdint>\n\nnamespace h323::asn {\n\n",
         "// One id per named type of the modules, as Prefix_TypeName.\n",
         "enum TypeId : uint32_t {\n",
         [io_lib:format("  ~s = ~b,\n", [Nm, Id]) || {Nm, Id} <- Named],
         "};\n\ninline constexpr uint32_t kTypeCount = ", integer_to_list(N), ";\n\n}  // namespace h323::asn\n"],
    C = ["// Generated by tools/gen_per_tables.escript from the ASN.1 modules in asn1/. Do not edit.\n",
         "#include \"per_tables.h\"\n\nnamespace h323::asn {\n\n",
         "const FieldDesc kFields[] = {\n",
         [io_lib:format("  {\"~s\", ~b, ~s, ~s},\n", [F, T, Opt, Ext]) || {F, T, Opt, Ext} <- lists:reverse(get(fields))],
         "  {nullptr, 0, false, false}};\n\n",
         "const EnumItem kEnumItems[] = {\n",
         [io_lib:format("  {\"~s\", ~b},\n", [E, V]) || {E, V} <- lists:reverse(get(enums))],
         "  {nullptr, 0}};\n\n",
         "const char32_t kAlphabets[] = {\n",
         chunk([integer_to_list(X) || X <- lists:reverse(get(alpha))]),
         "  0};\n\n",
         "const TypeDesc kTypes[] = {\n",
         [row_text(R) || R <- Rows],
         "};\n\nconst uint32_t kTypeTableSize = sizeof(kTypes) / sizeof(kTypes[0]);\n\n}  // namespace h323::asn\n"],
    ok = file:write_file(filename:join(Dir, "per_types.h"), H),
    ok = file:write_file(filename:join(Dir, "per_tables.cpp"), C),
    io:format("~b types, ~b fields, ~b enum items, ~b alphabet chars, ~b named~n",
              [N, get(nfields), get(nenums), get(nalpha), length(Named)]).

chunk(L) -> chunk(L, []).
chunk([], Acc) -> lists:reverse(Acc);
chunk(L, Acc) ->
    {H, T} = lists:split(min(16, length(L)), L),
    chunk(T, ["  " ++ string:join(H, ", ") ++ ",\n" | Acc]).

row_text(R) ->
    G = fun(K, D) -> maps:get(K, R, D) end,
    Flags = [F || {K, F} <- [{ext, "kExtensible"}], G(K, false)] ++
            [F || {K, F} <- [{lb, "kHasLb"}, {ub, "kHasUb"}], maps:is_key(K, R)],
    FlagText = case Flags of [] -> "0"; _ -> string:join(Flags, " | ") end,
    io_lib:format("  {\"~s\", Kind::~s, ~s, ~sLL, ~sLL, ~b, ~b, ~b, ~s, CharSet::~s, ~b},\n",
                  [G(name, ""), G(kind, ""), FlagText,
                   integer_to_list(G(lb, 0)), integer_to_list(G(ub, 0)),
                   G(first, 0), G(root, 0), G(extc, 0),
                   case maps:find(elem, R) of {ok, E} -> integer_to_list(E); error -> "kNoType" end,
                   G(charset, "None"), G(alphalen, 0)]).
