// H.450 supplementary services: the H.450.1 envelope (H4501SupplementaryService with its
// remote-operation APDUs), carried in the h4501SupplementaryService field of an
// H323-UU-PDU, and the H.450.2 (transfer) and H.450.4 (hold) operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "h323/endpoint_hooks.h"
#include "h323/per.h"

namespace h323 {

// One remote-operation APDU.
struct RosApdu {
  enum Kind { Invoke = 0, ReturnResult = 1, ReturnError = 2, Reject = 3 } kind = Invoke;
  int64_t invokeId = 0;
  int64_t opcode = -1;        // local operation code (Invoke, ReturnResult), error code (ReturnError)
  bool hasArgument = false;   // argument, result or error parameter present
  std::string argument;       // its aligned-PER encoding
  int rejectProblemKind = 0;  // Reject: general, invoke, returnResult, returnError
  int64_t rejectProblem = 0;
};

// Interpretation APDU (-1: none): 0 discard, 1 clear the call, 2 reject unrecognised invokes.
std::string EncodeH4501SupplementaryService(const std::vector<RosApdu>& apdus, int interpretation = -1);
bool DecodeH4501SupplementaryService(const std::string& octets, std::vector<RosApdu>& apdus,
                                     std::string* error = nullptr);

// Operation codes.
enum H4502Operation {
  callTransferIdentify = 7, callTransferAbandon = 8, callTransferInitiate = 9, callTransferSetup = 10,
  callTransferUpdate = 13, subaddressTransfer = 14, callTransferComplete = 12, callTransferActive = 11,
};
enum H4504Operation { holdNotific = 101, retrieveNotific = 102, remoteHold = 103, remoteRetrieve = 104 };

// An invoke of an operation with its argument (an H.450.x value, or none).
RosApdu H450Invoke(int64_t invokeId, int64_t opcode, const asn::Value* argument = nullptr);
// callTransferInitiate towards the transferred party: call identity and the transfer target.
RosApdu H4502CallTransferInitiate(int64_t invokeId, const std::string& callIdentity, const std::string& targetAlias);
// callTransferSetup in the SETUP to the transfer target.
RosApdu H4502CallTransferSetup(int64_t invokeId, const std::string& callIdentity);

// The H.450.4 side of received invokes: remoteHold and remoteRetrieve reach the endpoint's
// hooks; the two notifications are only traced. False for another service's operation.
class H4504Handler {
 public:
  explicit H4504Handler(H323EndPointHooks& endpoint) : endpoint_(endpoint) {}
  bool OnReceivedInvoke(const RosApdu& invoke);

 private:
  H323EndPointHooks& endpoint_;
};

}  // namespace h323
