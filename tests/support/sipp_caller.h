#pragma once
// Pieces of a sipp scenario in which sipp calls a user through a proxy (the
// registrar the program registered at): the INVITE with an audio offer,
// requests inside the dialog it made (routed as the proxy recorded), the ACK
// of a refusal and an answer to the request sipp received last. sipp as the
// one called registers at the registrar and answers an offer with an SDP of
// its own.
#include <string>

namespace sippCaller
{
inline std::string scenario(const std::string& steps, const std::string& name = "caller")
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

// sipp registers `user` at the registrar: a REGISTER, its challenge, the
// REGISTER that answers it and the 200. `credentials` are what sipp's
// [authentication] keyword takes ("username=... password=..."); without
// them it answers with those of its -au and -ap options.
inline std::string registration(const std::string& user = "[service]", const std::string& credentials = "")
{
    const auto request = [&](int cseq) {
        const std::string answer =
            cseq > 1 ? "      [authentication" + (credentials.empty() ? "" : " " + credentials) + "]\n" : "";
        return R"(  <send retrans="500"><![CDATA[
      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:)" +
               user + R"(@[remote_ip]:[remote_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:)" +
               user + R"(@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: )" +
               std::to_string(cseq) + R"( REGISTER
      Contact: <sip:)" +
               user + R"(@[local_ip]:[local_port]>
)" + answer + R"(      Max-Forwards: 70
      Expires: 300
      Content-Length: 0

    ]]></send>
)";
    };
    return request(1) + "  <recv response=\"401\" auth=\"true\"/>\n" + request(2) +
           "  <recv response=\"200\"/>\n";
}

// An audio section of PCMU alone on sipp's [media_port].
inline const std::string kPcmuAudio = "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";

// A message body of sipp's: an SDP whose origin is `origin` at
// `originAddress` (a sipp keyword) with session version `version`, whose
// connection is sipp's media address, and whose media section is `media` (a
// line each).
inline std::string sdp(const std::string& origin, int version, const std::string& originAddress,
                       const std::string& media)
{
    return R"(      v=0
      o=)" +
           origin + " 1 " + std::to_string(version) + " IN IP4 " + originAddress + R"(
      s=-
      c=IN IP4 [media_ip]
      t=0 0
)" + media;
}

// The INVITE to `user` at the proxy, sent again until an answer comes, and
// the provisional answers it may get; `media` is the offer's media section
// (a line each; sipp's [media_port] is its RTP port).
inline std::string invite(const std::string& user, const std::string& media = kPcmuAudio)
{
    return R"(  <send retrans="500">
    <![CDATA[
      INVITE sip:)" +
           user + R"(@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:)" +
           user + R"(@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

)" + sdp("peer", 1, "[local_ip]", media) +
           R"(    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
)";
}

// A request in the dialog the INVITE made (the 200 received with rrs="true"
// gave the route); all but ACK are sent again until answered.
inline std::string inDialog(const std::string& method, const std::string& user, int cseq)
{
    return std::string("  <send") + (method == "ACK" ? "" : " retrans=\"500\"") + R"(>
    <![CDATA[
      )" + method +
           R"( [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:)" +
           user + R"(@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: )" +
           std::to_string(cseq) + " " + method + R"(
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
}

// The ACK of a refusal of the INVITE, `steps` scenario steps after it: the
// INVITE's branch and request URI.
inline std::string refusalAck(const std::string& user, int steps)
{
    return R"(  <send>
    <![CDATA[
      ACK sip:)" +
           user + R"(@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-)" +
           std::to_string(steps) + R"(]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
}

// A plain answer to the request sipp received last, in its dialog.
inline std::string answerLast(const std::string& status)
{
    return R"(  <send>
    <![CDATA[
      SIP/2.0 )" +
           status + R"(
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
)";
}

// An answer with a body (one of sdp()'s) to the INVITE sipp received last,
// keeping the proxy's Record-Route so that the dialog's requests take its
// route: `status` as "200 OK", sipp's To tag `tag` and its Contact's user
// `user`. Sent again until the ACK when `retransmit`.
inline std::string answerInvite(const std::string& status, const std::string& tag, const std::string& user,
                                const std::string& body, bool retransmit = false)
{
    return std::string("  <send") + (retransmit ? " retrans=\"500\"" : "") + R"(><![CDATA[
      SIP/2.0 )" +
           status +
           R"(
      [last_Via:]
      [last_From:]
      [last_To:];tag=)" +
           tag + R"(
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:)" +
           user + R"(@[local_ip]:[local_port]>
      Content-Type: application/sdp
      Content-Length: [len]

)" + body + R"(    ]]></send>
)";
}
} // namespace sippCaller
