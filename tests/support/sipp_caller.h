#pragma once
// Pieces of a sipp scenario in which sipp calls a user through a proxy (the
// registrar the program registered at): the INVITE with an audio offer,
// requests inside the dialog it made (routed as the proxy recorded), the ACK
// of a refusal and an answer to the request sipp received last.
#include <string>

namespace sippCaller
{
inline std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"caller\">\n" + steps +
           "</scenario>\n";
}

// The INVITE to `user` at the proxy, sent again until an answer comes, and
// the provisional answers it may get; `media` is the offer's media section
// (a line each; sipp's [media_port] is its RTP port).
inline std::string invite(const std::string& user,
                          const std::string& media = "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n")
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

      v=0
      o=peer 1 1 IN IP4 [local_ip]
      s=-
      c=IN IP4 [media_ip]
      t=0 0
)" + media +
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
} // namespace sippCaller
