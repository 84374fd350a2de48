# Video sender of libvcodec: the encoder instance and its event queue, the
# sender endpoint, the send pacer with its NACK history, the NACK
# events, the rate and size tables and the ping. Compiled once into an object
# library that libvcodec takes whole and that the tests link directly.
add_library(vcodec_sending_objs OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsEncoderEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsEncoderBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsSenderEndpointBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsEncoderImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsEncoderManger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsLocalCoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsStillImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsVideoLoopBack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsCorrectSenderByNack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsNextSendController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsNackEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsThresholdRateGetter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsNetAdpterPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsHdmComFuns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsNetPingRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsPayloadTypeAssigner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsFecStatusPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsActiveProbe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsSwitcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsFrameStatis.cpp
)
set_target_properties(vcodec_sending_objs PROPERTIES POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(vcodec_sending_objs PRIVATE VCODEC_BUILDING=1)
target_include_directories(vcodec_sending_objs PUBLIC ${CMAKE_CURRENT_LIST_DIR}/midware/hdm)
target_link_libraries(vcodec_sending_objs PUBLIC vcodec_encoding_objs vcodec_packetization)
if(TARGET libbwestimate)
  # The probe responder's jitter computation.
  target_link_libraries(vcodec_sending_objs PUBLIC libbwestimate)
endif()

target_sources(libvcodec PRIVATE $<TARGET_OBJECTS:vcodec_sending_objs>)
target_include_directories(libvcodec PRIVATE ${CMAKE_CURRENT_LIST_DIR}/midware/hdm)

confclient_add_gtest(vcodec_sending_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/sender_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/nack_history_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/send_pacer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/tests/rate_tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/tests/adapt_policy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/ping_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/payload_type_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/fec_status_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/history_trends_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/switcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/statis_fun_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/encoder_instance_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/illegal_size_filter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/sender_endpoint_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/encoder_manager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/tests/loopback_playback_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/encoder_test_support.cpp
  LINK vcodec_sending_objs vcodec_encoding_objs vcodec_packetization vcodec_receiving PkgConfig::VCODEC_AVCODEC)
if(TARGET vcodec_sending_tests)
  target_include_directories(vcodec_sending_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/send/tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding)
endif()

# ffmpeg decodes what the pacer lets out; tshark reads its numbers, and those
# of what a whole encoder instance sends to two peers.
confclient_add_gtest(vcodec_sending_interop_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/sender_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/paced_rtp_interop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send/tests/sent_streams_interop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/encoder_test_support.cpp
  LINK vcodec_sending_objs vcodec_encoding_objs vcodec_packetization vcodec_receiving PkgConfig::VCODEC_AVCODEC
  LABEL interop)
if(TARGET vcodec_sending_interop_tests)
  target_include_directories(vcodec_sending_interop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/send/tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding)
endif()
