#pragma once
// The test vectors of RFC 5769.

// 2.1: request with short-term credentials, password "VOkJxbRl1RmTxUk/WvJxBt",
// padded with spaces.
inline const char* kRfc5769Request =
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e2074657374"
    "20636c69656e74002400046e0001ff80290008932ff9b151263b36000600096576"
    "746a3a68367659202020000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571"
    "a280280004e57a3bcf";
// 2.2: IPv4 response, XOR-MAPPED-ADDRESS 192.0.2.1:32853.
inline const char* kRfc5769ResponseV4 =
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f"
    "7220002000080001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53"
    "f06be7d780280004c07d4c96";
// 2.3: IPv6 response, XOR-MAPPED-ADDRESS [2001:db8:1234:5678:11:2233:4455:6677]:32853.
inline const char* kRfc5769ResponseV6 =
    "010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f"
    "7220002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e"
    "4be67bf11784c97c8292c275bfe3ed4180280004c8fb0b4c";
// 2.4: request with long-term credentials: user name "\xe3\x83\x9e\xe3\x83\x88
// \xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9", realm "example.org",
// password "TheMatrIX" (after SASLprep).
inline const char* kRfc5769LongTerm =
    "000100602112a44278ad3433c6ad72c029da412e00060012e3839ee38388e383aae3"
    "8383e382afe382b900000015001c662f2f3439396b39353464364f4c33346f4c3946"
    "53547679363473410014000b6578616d706c652e6f72670000080014f67024656d"
    "d64a3e02b8e0712e85c9a28ca89666";
inline const char* kRfc5769LongTermUser = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
